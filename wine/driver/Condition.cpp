/*
 * Splits a condition at its first '=' and compares its fields with the state; a field the state
 * lacks counts as a mismatch.
 */
#include "Condition.h"

namespace driver {
namespace {

bool matchesOne(const std::string& key, const std::string& value, const ViewState& state) {
    auto field = state.fields.find(key);
    return field != state.fields.end() && field->second == value;
}

}  // namespace

bool parseCondition(const std::string& text, Condition& condition) {
    const size_t equals = text.find('=');
    if (equals == std::string::npos) return false;
    condition.key = text.substr(0, equals);
    condition.value = text.substr(equals + 1);
    return true;
}

bool matches(const Condition& condition, const ViewState& state) {
    std::string key = condition.key, rest = condition.value;
    // One field a turn: key stepPos with rest "50%&status=Done" tests stepPos against "50%", then
    // parses "status=Done". A value therefore cannot contain '&'.
    for (;;) {
        const size_t amp = rest.find('&');
        if (!matchesOne(key, rest.substr(0, amp), state)) return false;
        if (amp == std::string::npos) return true;
        Condition next;
        if (!parseCondition(rest.substr(amp + 1), next)) return false;
        key = next.key;
        rest = next.value;
    }
}

}  // namespace driver
