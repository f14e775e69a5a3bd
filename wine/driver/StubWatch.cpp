#include "StubWatch.h"

#include <tlhelp32.h>

#include <algorithm>

#include "Clock.h"
#include "JsonLine.h"

namespace driver {
namespace {

std::string milliseconds(double value) { return std::to_string(static_cast<long long>(value)); }

// The stub's threads other than its window thread: the worker.
DWORD findWorkerThread(DWORD processId, DWORD windowThread) {
    winapi::UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.valid()) return 0;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    for (BOOL more = Thread32First(snapshot.get(), &entry); more;
         more = Thread32Next(snapshot.get(), &entry)) {
        if (entry.th32OwnerProcessID == processId && entry.th32ThreadID != windowThread)
            return entry.th32ThreadID;
    }
    return 0;
}

// What a user can do to the window short of closing it: Enter, Esc, minimise.
void pokeWindow(HWND window) {
    for (WPARAM key : {VK_RETURN, VK_ESCAPE}) {
        PostMessageA(window, WM_KEYDOWN, key, 1);
        PostMessageA(window, WM_KEYUP, key, 0xC0000001);
    }
    PostMessageA(window, WM_SYSCOMMAND, SC_MINIMIZE, 0);
}

// Dismisses a message box as its OK button would.
void pressOk(HWND box) { PostMessageA(box, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0); }

}  // namespace

StubWatch::StubWatch(RunOptions& options, HANDLE process, DWORD processId)
    : options_(options), process_(process), processId_(processId) {}

void StubWatch::look(double t) {
    const ProcessWindows found = findProcessWindows(processId_);
    ++looks_;
    mostWindows_ = std::max(mostWindows_, found.ofProcess);
    if (found.progress && !progress_) progress_ = found.progress;
    // Described once complete: a slow stub may be seen half-way through its creation.
    if (progress_ && !described_ && progressWindowComplete(progress_)) {
        described_ = true;
        printWindow(progress_);
    }
    if (progress_ && !worker_.valid() && findWorkerTries_++ < 200) openWorker();
    if (progress_ && IsWindow(progress_)) readProgress(t);
    for (HWND box : found.boxes) handleBox(box, t);
    resumeWorker(t);
    previousLookAt_ = t;
}

// Suspends the worker the first time the state matches --hold-on: a worker
// that stands still in whatever step it is, as a slow disk or a long
// inflation would keep it.
void StubWatch::holdWorker(const ViewState& state) {
    if (!options_.holdOnSet || heldAt_ >= 0 || !worker_.valid() || !matches(options_.holdOn, state)) return;
    if (SuspendThread(worker_.get()) == static_cast<DWORD>(-1)) {
        printError("SuspendThread", GetLastError());
        return;
    }
    heldAt_ = nowMs();
    Line("hold").raw("t", milliseconds(heldAt_)).print();
}

void StubWatch::resumeWorker(double t) {
    if (heldAt_ < 0 || resumed_ || t - heldAt_ < options_.holdMs) return;
    resumed_ = true;
    if (ResumeThread(worker_.get()) == static_cast<DWORD>(-1)) printError("ResumeThread", GetLastError());
    Line("resume").raw("t", milliseconds(nowMs())).print();
}

void StubWatch::finish(double exitedAt, DWORD exitCode, bool timedOut, SIZE_T peakWorkingSet) {
    if (closeThread_.valid()) {
        // The worker has ended with the process at the latest.
        if (WaitForSingleObject(closeThread_.get(), 2000) != WAIT_OBJECT_0)
            printError("WaitForSingleObject", GetLastError());
        if (closeJob_.failed) printError(closeJob_.failed, closeJob_.lastError);
        if (closeJob_.postedAt >= 0)
            Line("close").str("on", "worker-ended").raw("t", milliseconds(closeJob_.postedAt)).print();
    }
    Line("exit").num("code", exitCode).flag("timedOut", timedOut)
        .raw("t", milliseconds(exitedAt))
        .raw("closeToExitMs", closedAt_ >= 0 ? milliseconds(exitedAt - closedAt_) : "null")
        .raw("workerEndCloseToExitMs",
             closeJob_.postedAt >= 0 ? milliseconds(exitedAt - closeJob_.postedAt) : "null")
        .num("looks", looks_).num("mostWindows", mostWindows_)
        .num("peakWorkingSetBytes", static_cast<long long>(peakWorkingSet))
        .print();
}

bool StubWatch::processEnded() const { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }

DWORD WINAPI StubWatch::closeWhenWorkerEnds(LPVOID context) {
    auto* job = static_cast<CloseWhenEnded*>(context);
    if (WaitForSingleObject(job->worker, INFINITE) != WAIT_OBJECT_0) {
        job->failed = "WaitForSingleObject";
        job->lastError = GetLastError();
        return 1;
    }
    if (!PostMessageA(job->window, WM_CLOSE, 0, 0)) {
        job->failed = "PostMessage";
        job->lastError = GetLastError();
        return 1;
    }
    job->postedAt = nowMs();
    return 0;
}

void StubWatch::openWorker() {
    const DWORD id = findWorkerThread(processId_, GetWindowThreadProcessId(progress_, nullptr));
    if (!id) return;  // not started yet, or already ended
    worker_.reset(OpenThread(SYNCHRONIZE | THREAD_SUSPEND_RESUME, FALSE, id));
    if (!worker_.valid()) {
        if (!openFailureReported_) printError("OpenThread", GetLastError());
        openFailureReported_ = true;
        return;
    }
    Line("worker").num("tid", id).print();
    if (options_.closeAfterEnd) {
        closeJob_.worker = worker_.get();
        closeJob_.window = progress_;
        closeThread_.reset(CreateThread(nullptr, 0, closeWhenWorkerEnds, &closeJob_, 0, nullptr));
        if (!closeThread_.valid()) printError("CreateThread", GetLastError());
    }
}

// From the start of the look before to the end of this read: a value
// shown for longer than every such span is always seen.
void StubWatch::noteBlindSpan() {
    if (previousLookAt_ >= 0) longestBlindMs_ = std::max(longestBlindMs_, nowMs() - previousLookAt_);
}

void StubWatch::readProgress(double t) {
    ViewState state = readView(progress_, last_);
    noteBlindSpan();
    if (!(state != last_)) return;
    // While the process ends its window goes, and a read may catch it
    // half gone: take a change only when a second read agrees and the
    // process still runs.
    if (readView(progress_, last_) != state || processEnded()) return;
    noteBlindSpan();
    printState(t, state, longestBlindMs_);
    longestBlindMs_ = 0;
    last_ = state;
    for (Shot& shot : options_.shots)
        if (!shot.taken && shot.when.key != "box" && matches(shot.when, state)) takeShot(shot, nullptr);
    if (options_.pokeOnSet && matches(options_.pokeOn, state)) {
        options_.pokeOnSet = false;
        pokeWindow(progress_);
        Line("poke").raw("t", milliseconds(nowMs())).print();
    }
    holdWorker(state);
    if (options_.closeOnSet && closedAt_ < 0 && matches(options_.closeOn, state)) {
        if (!PostMessageA(progress_, WM_CLOSE, 0, 0)) {
            printError("PostMessage", GetLastError());
            return;  // tried again at the next change that matches
        }
        closedAt_ = nowMs();
        Line("close").str("on", options_.closeOn.key + "=" + options_.closeOn.value)
            .raw("t", milliseconds(closedAt_)).print();
    }
}

void StubWatch::handleBox(HWND box, double t) {
    if (!reported_.count(box)) {
        reported_.insert(box);
        printBox(box, progress_);
        for (Shot& shot : options_.shots)
            if (!shot.taken && shot.when.key == "box") takeShot(shot, box);
    }
    // Dismiss, and again every 500 ms while the box stays.
    auto sent = dismissedAt_.find(box);
    if (sent == dismissedAt_.end() || t - sent->second > 500) {
        pressOk(box);
        dismissedAt_[box] = t;
    }
}

// Holds the worker (for a box: shows the box a moment first), prints a
// "shot" line and waits (at most 10 s) for the host to drop SYNCDIR\NAME.done.
void StubWatch::takeShot(Shot& shot, HWND box) {
    shot.taken = true;
    const HANDLE worker = box ? nullptr : worker_.get();
    const bool held = worker && SuspendThread(worker) != static_cast<DWORD>(-1);
    if (worker && !held) printError("SuspendThread", GetLastError());
    // A new box paints itself a moment after it appears.
    if (box) Sleep(500);
    RECT area{};
    if (progress_) GetWindowRect(progress_, &area);
    if (box) {
        RECT boxArea{};
        GetWindowRect(box, &boxArea);
        if (progress_) UnionRect(&area, &area, &boxArea);
        else area = boxArea;
    }
    Line("shot").str("name", shot.name).raw("t", milliseconds(nowMs()))
        .raw("rect", numbers({area.left, area.top, area.right, area.bottom}))
        .print();
    if (!options_.syncDir.empty()) {
        const std::string done = options_.syncDir + "\\" + shot.name + ".done";
        const double start = nowMs();
        while (GetFileAttributesA(done.c_str()) == INVALID_FILE_ATTRIBUTES && nowMs() - start < 10000)
            Sleep(20);
    }
    if (held && ResumeThread(worker) == static_cast<DWORD>(-1)) printError("ResumeThread", GetLastError());
}

}  // namespace driver
