/*
 * Redraws one line in place on standard error when the whole percentage changes, and ends it with
 * a single newline, from finish or the destructor, after which nothing more is drawn.
 */
#include "TerminalProgress.h"

#include <cstdio>
#include <utility>

namespace {
constexpr int barWidth = 40;
}

TerminalProgress::TerminalProgress(std::string label, bool enabled)
    : label_(std::move(label)), enabled_(enabled) {}

TerminalProgress::~TerminalProgress() { finish(); }

void TerminalProgress::update(uint64_t done, uint64_t total) {
    if (!enabled_ || total == 0) return;
    const int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    // Rounds down: 1 of 3 gives 33 percent, so 13 marks and 27 spaces. The literal below must hold
    // at least barWidth marks.
    const int filled = percent * barWidth / 100;
    std::fprintf(stderr, "\r%s [%.*s%*s] %3d%%", label_.c_str(), filled,
                 "########################################", barWidth - filled, "", percent);
    std::fflush(stderr);
}

void TerminalProgress::finish() {
    if (!enabled_ || shownPercent_ < 0) return;
    std::fputc('\n', stderr);
    shownPercent_ = -1;
    enabled_ = false;
}
