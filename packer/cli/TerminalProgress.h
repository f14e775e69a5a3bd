// A one-line progress bar on standard error, drawn only when standard error
// is a terminal; silent otherwise. It fits in the terminal's width. Work that
// cannot tell how far it is shows as a phase with the seconds it has taken,
// redrawn every second.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

class TerminalProgress {
public:
    // `columns`: the terminal's width, 0 when unknown.
    TerminalProgress(std::string label, bool enabled, int columns);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress&) = delete;
    TerminalProgress& operator=(const TerminalProgress&) = delete;

    void update(uint64_t done, uint64_t total);
    // From now until the next update or finish: "LABEL: PHASE, N s".
    void startPhase(const std::string& phase);
    void finish();

    // The line drawn at `percent`, at most columns - 1 characters wide.
    static std::string line(const std::string& label, int percent, int columns);
    // The line of a phase `seconds` after it started, as wide at most.
    static std::string phaseLine(const std::string& label, const std::string& phase, long long seconds, int columns);

private:
    void stopPhase();
    void tick();
    void draw(const std::string& text);

    std::string label_;
    bool enabled_;
    int columns_;
    int shownPercent_ = -1;
    bool drawn_ = false;
    size_t drawnLength_ = 0;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::thread ticker_;
    bool phaseRunning_ = false;
    std::string phase_;
    std::chrono::steady_clock::time_point phaseStart_;
};
