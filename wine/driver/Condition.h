// Conditions on what the progress window shows: KEY=VALUE[&KEY=VALUE...],
// KEY one of the state fields (caption status stepLabel fileLabel stepPos
// filePos visible ...).
#pragma once

#include <string>

#include "WindowView.h"

namespace driver {

struct Condition {
    std::string key;
    std::string value;  // may carry more fields: "50%&status=Extracting file information..."
};

// Splits at the first '='; false when there is none.
bool parseCondition(const std::string& text, Condition& condition);

// Whether every field of the condition has its value in `state`.
bool matches(const Condition& condition, const ViewState& state);

}  // namespace driver
