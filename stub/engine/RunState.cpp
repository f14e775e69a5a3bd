/*
 * Holds the single runState object and returns it to its starting values before a run.
 */
#include "RunState.h"

RunState runState;

void setRunFailed(int32_t value) { runState.runFailed = value; }

RunConfig::RunConfig() : windowTitle{}, folderName{}, shortcutName{} {}

void RunConfig::resetRunState() {
    runState.currentStep = 0;
    runState.runFailed = 0;
    runState.instanceHandle = nullptr;
    runState.windowHandle = nullptr;
    runState.cancelEvent = nullptr;
    runState.workerThread = nullptr;
    // A NUL in the first byte empties each text; the bytes after it stay.
    runState.extractionFolder[0] = '\0';
    runState.messageText[0] = '\0';
    runState.windowTitle[0] = '\0';
    runState.folderName[0] = '\0';
    runState.stepCount = runStepCount;
    runState.workerChangesFolder.store(0);
}
