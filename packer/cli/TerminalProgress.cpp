#include "TerminalProgress.h"

#include <cstdio>
#include <utility>

namespace {
constexpr int widestBar = 40;
constexpr int unknownColumns = 80;
constexpr int narrowestBar = 4;
}  // namespace

TerminalProgress::TerminalProgress(std::string label, bool enabled, int columns)
    : label_(std::move(label)), enabled_(enabled), columns_(columns > 0 ? columns : unknownColumns) {}

TerminalProgress::~TerminalProgress() { finish(); }

std::string TerminalProgress::line(const std::string& label, int percent, int columns) {
    char number[8];
    std::snprintf(number, sizeof number, "%3d%%", percent);
    // The last column stays free: a character there makes some terminals wrap.
    const int room = columns - 1 - static_cast<int>(label.size()) - 8;
    const int bar = room < widestBar ? room : widestBar;
    std::string text = label;
    if (bar >= narrowestBar) {
        const int filled = percent * bar / 100;
        text += " [" + std::string(static_cast<size_t>(filled), '#') + std::string(static_cast<size_t>(bar - filled), ' ') + "]";
    }
    text += std::string(" ") + number;
    if (static_cast<int>(text.size()) > columns - 1) text = number;
    return text;
}

void TerminalProgress::draw(const std::string& text) {
    std::fprintf(stderr, "\r%s", text.c_str());
    std::fflush(stderr);
    drawn_ = true;
}

void TerminalProgress::update(uint64_t done, uint64_t total) {
    if (!enabled_ || total == 0) return;
    const int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    draw(line(label_, percent, columns_));
}

void TerminalProgress::finish() {
    if (!enabled_ || !drawn_) return;
    std::fputc('\n', stderr);
    shownPercent_ = -1;
    drawn_ = false;
    enabled_ = false;
}
