// A one-line progress bar on standard error, drawn only when standard error
// is a terminal; silent otherwise. It fits in the terminal's width.
#pragma once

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
    void finish();

    // The line drawn at `percent`, at most columns - 1 characters wide.
    static std::string line(const std::string& label, int percent, int columns);

private:
    void draw(const std::string& text);

    std::string label_;
    bool enabled_;
    int columns_;
    int shownPercent_ = -1;
    bool drawn_ = false;
};
