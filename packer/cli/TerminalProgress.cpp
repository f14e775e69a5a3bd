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

std::string TerminalProgress::phaseLine(const std::string& label, const std::string& phase, long long seconds,
                                        int columns) {
    const std::string elapsed = std::to_string(seconds) + " s";
    std::string text = label + ": " + phase + ", " + elapsed;
    const size_t room = columns > 1 ? static_cast<size_t>(columns - 1) : 0;
    if (text.size() > room) text = phase + ", " + elapsed;
    if (text.size() > room) text = elapsed;
    return text;
}

void TerminalProgress::draw(const std::string& text) {
    // Spaces cover what a longer line before left on the terminal.
    const size_t cover = text.size() < drawnLength_ ? drawnLength_ - text.size() : 0;
    std::fprintf(stderr, "\r%s%s", text.c_str(), std::string(cover, ' ').c_str());
    std::fflush(stderr);
    drawnLength_ = text.size();
    drawn_ = true;
}

void TerminalProgress::update(uint64_t done, uint64_t total) {
    if (!enabled_ || total == 0) return;
    stopPhase();
    const int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
    if (percent == shownPercent_) return;
    shownPercent_ = percent;
    draw(line(label_, percent, columns_));
}

void TerminalProgress::startPhase(const std::string& phase) {
    if (!enabled_) return;
    stopPhase();
    shownPercent_ = -1;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        phase_ = phase;
        phaseStart_ = std::chrono::steady_clock::now();
        phaseRunning_ = true;
        draw(phaseLine(label_, phase_, 0, columns_));
    }
    ticker_ = std::thread(&TerminalProgress::tick, this);
}

void TerminalProgress::tick() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (long long second = 1;; ++second) {
        if (wake_.wait_until(lock, phaseStart_ + std::chrono::seconds(second), [this] { return !phaseRunning_; }))
            return;
        draw(phaseLine(label_, phase_, second, columns_));
    }
}

void TerminalProgress::stopPhase() {
    if (!ticker_.joinable()) return;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        phaseRunning_ = false;
    }
    wake_.notify_all();
    ticker_.join();
}

void TerminalProgress::finish() {
    stopPhase();
    if (!enabled_ || !drawn_) return;
    std::fputc('\n', stderr);
    shownPercent_ = -1;
    drawn_ = false;
    enabled_ = false;
}
