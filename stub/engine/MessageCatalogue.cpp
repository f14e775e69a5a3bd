/*
 * Looks up numbered texts through the installed user interface, for a label or a message box.
 * loadMessage fills the one buffer in runState, so its result lasts until the next call; the box
 * functions load into stack buffers and leave that text alone. Both report functions set runFailed
 * only after the box is dismissed.
 */
#include "MessageCatalogue.h"

#include "RunState.h"
#include "TextFormat.h"

const char* loadMessage(int32_t id) {
    platform::userInterface().loadString(runState.instanceHandle, id, runState.messageText,
                                         messageBufferSize);
    return runState.messageText;
}

void showMessage(platform::WindowHandle owner, int32_t id, const char* caption, unsigned style) {
    char text[messageBufferSize] = {};
    platform::userInterface().loadString(runState.instanceHandle, id, text, messageBufferSize);
    platform::userInterface().messageBox(owner, text, caption, style);
}

void reportFailure(platform::WindowHandle progressWindow, int32_t id) {
    showMessage(progressWindow, id, runState.windowTitle, styleIconHand);
    setRunFailed(1);
}

void reportFailureAt(platform::WindowHandle progressWindow, int32_t id, int32_t detailId, const char* path) {
    char text[messageBufferSize] = {}, detail[messageBufferSize] = {};
    char shown[2 * messageBufferSize + extractionFolderSize + nameBufferSize];
    platform::UserInterface& ui = platform::userInterface();
    ui.loadString(runState.instanceHandle, id, text, messageBufferSize);
    // A text, and its line end, only when there is one.
    const int detailLength = ui.loadString(runState.instanceHandle, detailId, detail, messageBufferSize - 1);
    // The load got one byte less than the buffer holds, so the longest text puts its NUL at index
    // 1022; the newline replaces it and the zeroed byte 1023 ends the string.
    if (detailLength > 0) detail[detailLength] = '\n';
    formatText(shown, sizeof shown, "%s\n\n%s%s", text, detail, path);
    ui.messageBox(progressWindow, shown, runState.windowTitle, styleIconHand);
    setRunFailed(1);
}
