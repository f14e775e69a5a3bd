// A one-line progress bar on standard error, drawn only when standard error
// is a terminal; silent otherwise.
#pragma once

#include <cstdint>
#include <string>

class TerminalProgress {
public:
    TerminalProgress(std::string label, bool enabled);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void update(uint64_t done, uint64_t total);
    void finish();

private:
    std::string label_;
    bool enabled_;
    int shownPercent_ = -1;
};
