#include "MessageCatalogue.h"

#include "RunState.h"
#include "messages.h"

const char* catalogueText(int32_t id) {
    switch (id) {
#define CATALOGUE_CASE(number, text) \
    case number:                     \
        return text;
        QUENDRA_MESSAGES(CATALOGUE_CASE)
#undef CATALOGUE_CASE
    default:
        return nullptr;
    }
}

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
