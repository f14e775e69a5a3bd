// The process-wide record of one extraction run, shared by the window thread
// and the worker thread without a lock: the window thread writes every field
// the worker reads before it starts the worker.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform.h"
#include "stub_ids.h"

constexpr int nameBufferSize = 260;
constexpr int messageBufferSize = 1024;
constexpr int extractionFolderSize = 2600;

constexpr int32_t runStepCount = QUENDRA_STEP_COUNT;

// Zeroed at process start (so it takes no room in the executable's
// initialised data); resetRunState fills in the step count.
struct RunState {
    int32_t currentStep = 0;
    int32_t stepCount = 0;
    int32_t runFailed = 0;
    platform::InstanceHandle instanceHandle = nullptr;
    platform::WindowHandle windowHandle = nullptr;
    char extractionFolder[extractionFolderSize] = {};
    char messageText[messageBufferSize] = {};
    char windowTitle[nameBufferSize] = {};
    char folderName[nameBufferSize] = {};
    char shortcutName[nameBufferSize] = {};
    platform::EventHandle cancelEvent = nullptr;
    void* workerThread = nullptr;
    void* windowIcon = nullptr;
    // Set by the worker once it changes the folder's files (waitForWorker in
    // ProgressWindow.cpp reads it).
    std::atomic<int32_t> workerChangesFolder{0};
};

extern RunState runState;

void setRunFailed(int32_t value);

// The names of one run.
class RunConfig {
public:
    RunConfig();

    // Puts `runState` into its starting state; leaves shortcutName and
    // windowIcon alone.
    void resetRunState();

    // Creates the progress window and pumps its messages (Win32 only).
    // Returns runFailed once the loop has ended, 1 if the worker still runs
    // then, 0 if no window was created.
    int32_t runExtraction(platform::InstanceHandle instance, platform::InstanceHandle previous,
                          char* commandLine, int showCommand);

    char windowTitle[nameBufferSize];
    char folderName[nameBufferSize];
    char shortcutName[nameBufferSize];
};
