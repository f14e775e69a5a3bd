// Watching one started stub: its progress window, its worker thread and its
// message boxes, looked at again and again until the process ends. Reports
// each change, dismisses each box, and closes the window, pokes it or holds
// the worker (for a screenshot, or a while) when the options say so.
#pragma once

#include <windows.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "Condition.h"
#include "WinOwners.h"
#include "WindowView.h"

namespace driver {

struct Shot {
    std::string name;
    Condition when;  // key "box": the first message box
    bool taken = false;
};

struct RunOptions {
    std::string exe;
    std::vector<std::string> environment;
    bool closeOnSet = false;
    Condition closeOn;
    bool closeAfterEnd = false;
    bool pokeOnSet = false;
    Condition pokeOn;
    bool holdOnSet = false;
    Condition holdOn;  // suspend the worker when the state first matches,
    double holdMs = 0;  // for this long
    std::vector<Shot> shots;
    std::string syncDir;
    std::string relay;
    bool relaySet = false;
    std::vector<std::string> shortcuts;
    double timeoutMs = 60000;
};

class StubWatch {
public:
    StubWatch(RunOptions& options, HANDLE process, DWORD processId);
    StubWatch(const StubWatch&) = delete;
    StubWatch& operator=(const StubWatch&) = delete;

    // One look at the stub's windows at time t.
    void look(double t);
    // Reports the end of the run, after the process has gone.
    // The exit line, with the process's peak working set (0: not known).
    void finish(double exitedAt, DWORD exitCode, bool timedOut, SIZE_T peakWorkingSet);

private:
    // What the thread that closes the window once the worker has ended shares.
    struct CloseWhenEnded {
        HANDLE worker = nullptr;
        HWND window = nullptr;
        double postedAt = -1;
        const char* failed = nullptr;  // the call that failed, if one did
        DWORD lastError = 0;
    };
    static DWORD WINAPI closeWhenWorkerEnds(LPVOID context);

    bool processEnded() const;
    void openWorker();
    void readProgress(double t);
    void noteBlindSpan();
    void handleBox(HWND box, double t);
    void holdWorker(const ViewState& state);
    void resumeWorker(double t);
    void takeShot(Shot& shot, HWND box);

    RunOptions& options_;
    HANDLE process_;
    DWORD processId_;
    HWND progress_ = nullptr;
    bool described_ = false;
    ViewState last_;
    double previousLookAt_ = -1;  // when the look before this one began
    double longestBlindMs_ = 0;   // since the last state printed
    double closedAt_ = -1;
    double heldAt_ = -1;
    bool resumed_ = false;
    winapi::UniqueHandle worker_;
    int findWorkerTries_ = 0;
    bool openFailureReported_ = false;
    int looks_ = 0, mostWindows_ = 0;  // for a run in which no window was found
    CloseWhenEnded closeJob_;
    winapi::UniqueHandle closeThread_;
    std::set<HWND> reported_;
    std::map<HWND, double> dismissedAt_;
};

}  // namespace driver
