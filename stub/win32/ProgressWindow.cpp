#include "ProgressWindow.h"

#include <commctrl.h>

#include <cstdio>
#include <cstring>

#include "ExtractionWorker.h"
#include "SystemLibraries.h"
#include "MessageCatalogue.h"
#include "RunState.h"
#include "TextFormat.h"

namespace {

DWORD WINAPI extractionWorkerThread(LPVOID window) { return runExtractionWorker(window); }

// InitCommonControlsEx for the progress bar. comctl32 is no KnownDLL: it is
// loaded from the system folder at run time rather than imported. A failure
// shows as a window that cannot be created.
void registerProgressBarClass() {
    using InitCommonControlsExFunction = BOOL(WINAPI*)(const INITCOMMONCONTROLSEX*);
    const auto initCommonControlsEx = platform::procedureAddress<InitCommonControlsExFunction>(
        platform::loadSystemLibrary(platform::commonControlsLibrary), "InitCommonControlsEx");
    if (!initCommonControlsEx) return;
    const INITCOMMONCONTROLSEX controls{sizeof(INITCOMMONCONTROLSEX), ICC_PROGRESS_CLASS};
    initCommonControlsEx(&controls);
}

// Fills runState.extractionFolder with the temporary folder plus folderName;
// false when there is no temporary folder or the path would not fit.
bool buildExtractionFolder() {
    char* folder = runState.extractionFolder;
    const DWORD length = GetTempPathA(extractionFolderSize, folder);
    if (length == 0 || length >= extractionFolderSize) return false;
    // Room for folderName, the trailing backslash and the NUL.
    if (length + std::strlen(runState.folderName) + 2 > extractionFolderSize) return false;
    char temporaryFolder[extractionFolderSize];
    std::memcpy(temporaryFolder, folder, length + 1);
    formatText(folder, extractionFolderSize, "%s%s", temporaryFolder, runState.folderName);
    return true;
}

// Makes the folder, or takes the one that is there; a file of its name is no folder.
bool makeExtractionFolder() {
    if (!buildExtractionFolder()) return false;
    if (CreateDirectoryA(runState.extractionFolder, nullptr)) return true;
    return GetLastError() == ERROR_ALREADY_EXISTS &&
           platform::kernel().findPath(runState.extractionFolder).kind == platform::PathKind::folder;
}

// Ends the run before it began: the message, then the loop ends at once.
BOOL failInitialisation(HWND owner, int32_t messageId, unsigned style) {
    showMessage(owner, messageId, runState.windowTitle, style);
    PostQuitMessage(quitCode);
    setRunFailed(1);
    return FALSE;
}

BOOL initialise(HWND window) {
    SetWindowTextA(window, runState.windowTitle);
    // A shared icon: the system owns it, and it is never destroyed.
    runState.windowIcon =
        LoadIconA(static_cast<HINSTANCE>(runState.instanceHandle), MAKEINTRESOURCEA(windowIconId));
    SendMessageA(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(runState.windowIcon));

    if (!makeExtractionFolder())
        return failInitialisation(window, msgFolderNotCreated, styleIconHand);
    // Room for it was left (buildExtractionFolder).
    const size_t length = std::strlen(runState.extractionFolder);
    runState.extractionFolder[length] = '\\';
    runState.extractionFolder[length + 1] = '\0';
    // Without the event no close could stop the worker, and without the
    // worker nothing would happen: either is a start that failed.
    runState.cancelEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!runState.cancelEvent) return failInitialisation(nullptr, msgStartFailed, styleIconExclamation);
    runState.workerThread = CreateThread(nullptr, 0, extractionWorkerThread, window, 0, nullptr);
    if (!runState.workerThread) {
        CloseHandle(static_cast<HANDLE>(runState.cancelEvent));
        runState.cancelEvent = nullptr;
        return failInitialisation(nullptr, msgStartFailed, styleIconExclamation);
    }
    return TRUE;
}

bool workerStillRunning() {
    DWORD exitCode = 0;
    if (runState.workerThread) GetExitCodeThread(static_cast<HANDLE>(runState.workerThread), &exitCode);
    return exitCode == STILL_ACTIVE;
}

// Waits for a worker that was asked to stop to end its rollback and clean-up:
// up to graceWaitMs while it has not changed the folder yet, else however
// long it takes, since a rollback cut short would lose files. The worker's
// progress-view calls are sent messages: they are served meanwhile, and
// nothing posted and no input is dispatched.
void waitForWorker() {
    HANDLE worker = static_cast<HANDLE>(runState.workerThread);
    const bool untilItEnds = runState.workerChangesFolder.load() != 0;
    const DWORD start = GetTickCount();
    for (;;) {
        const DWORD elapsed = GetTickCount() - start;
        if (!untilItEnds && elapsed >= graceWaitMs) return;
        const DWORD timeout = untilItEnds ? INFINITE : graceWaitMs - elapsed;
        const DWORD woke = MsgWaitForMultipleObjects(1, &worker, FALSE, timeout, QS_SENDMESSAGE);
        if (woke != WAIT_OBJECT_0 + 1) return;  // the worker ended, time is up, or the wait failed
        MSG message;
        PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
    }
}

BOOL handleClose() {
    if (workerStillRunning()) {
        // Set before the worker's mark is read: a worker that marks the
        // folder after this read finds the event set and changes nothing.
        SetEvent(static_cast<HANDLE>(runState.cancelEvent));
        waitForWorker();
    }
    // A worker that still runs polls the event again: it keeps it, set, until
    // the process ends; only an ended worker's event is released.
    if (runState.cancelEvent && !workerStillRunning()) {
        CloseHandle(static_cast<HANDLE>(runState.cancelEvent));
        runState.cancelEvent = nullptr;
    }
    PostQuitMessage(quitCode);
    return TRUE;
}

// After the message loop. The worker's runFailed is read only once its thread
// has ended (the wait orders the worker's last write before the read); a
// worker still running after the grace wait was cut short, a failed run. No
// message is retrieved after the loop, so the close handling, which queries
// the thread, cannot run again: the thread's handle is released here.
int32_t endOfRunResult() {
    HANDLE worker = static_cast<HANDLE>(runState.workerThread);
    if (!worker) return runState.runFailed;  // no worker: only this thread wrote it
    const bool ended = WaitForSingleObject(worker, 0) == WAIT_OBJECT_0;
    CloseHandle(worker);
    runState.workerThread = nullptr;
    return ended ? runState.runFailed : 1;
}

}  // namespace

INT_PTR CALLBACK progressWindowProcedure(HWND window, UINT message, WPARAM, LPARAM) {
    switch (message) {
    case WM_INITDIALOG:
        return initialise(window);
    case WM_CLOSE:
    case WM_DESTROY:
        return handleClose();
    default:
        return FALSE;
    }
}

int32_t RunConfig::runExtraction(platform::InstanceHandle instance, platform::InstanceHandle,
                                 char*, int showCommand) {
    runState.instanceHandle = instance;
    registerProgressBarClass();
    std::memcpy(runState.windowTitle, windowTitle, nameBufferSize);
    std::memcpy(runState.folderName, folderName, nameBufferSize);
    std::memcpy(runState.shortcutName, shortcutName, nameBufferSize);

    HWND window = CreateDialogParamA(static_cast<HINSTANCE>(instance),
                                     MAKEINTRESOURCEA(progressDialogId), nullptr,
                                     progressWindowProcedure, 0);
    runState.windowHandle = window;
    if (!window) {
        showMessage(nullptr, msgStartFailed, runState.windowTitle, styleIconExclamation);
        return 0;
    }
    ShowWindow(window, showCommand);

    MSG message;
    while (GetMessageA(&message, nullptr, 0, 0)) {
        if (!IsDialogMessageA(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
    }
    return endOfRunResult();
}
