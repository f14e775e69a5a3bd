// A one-line progress bar on standard error, drawn only when standard error
// is a terminal; silent otherwise. It fits in the terminal's width, shows
// the bytes done, the rate and the time left, and is cleared at the end.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

class TerminalProgress {
public:
    // `columns`: the terminal's width, 0 when unknown.
    TerminalProgress(std::string label, bool enabled, int columns);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void update(uint64_t done, uint64_t total);
    // Clears the line: what follows starts on an empty one.
    void finish();

    // The line of `done` bytes of `total` after `seconds`, at most
    // columns - 1 characters wide: the label, a bar, the percentage, the
    // bytes done of the total, the rate and the time left (once a rate is
    // known). Where they do not fit the bar goes first, then the rate, the
    // bytes and the time left; the percentage always stays.
    static std::string line(const std::string& label, uint64_t done, uint64_t total, double seconds, int columns);

private:
    void draw(const std::string& text);

    std::string label_;
    bool enabled_;
    int columns_;
    std::chrono::steady_clock::time_point started_;
    std::chrono::steady_clock::time_point drawnAt_;
    int shownPercent_ = -1;
    size_t drawnWidth_ = 0;
    bool drawn_ = false;
};
