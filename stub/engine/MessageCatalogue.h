// Numbered user-facing texts, stored as the executable's string table.
#pragma once

#include <cstdint>

#include "Platform.h"

// Win32 message-box styles used by the stub.
constexpr unsigned styleIconHand = 0x10;         // MB_ICONHAND
constexpr unsigned styleIconExclamation = 0x30;  // MB_ICONEXCLAMATION

// Catalogue ids used by the code.
enum MessageId : int32_t {
    msgStartFailed = 1,
    msgPayloadTempNotCreated = 2,
    msgPayloadMissing = 3,
    msgInflateFailed = 4,
    msgPackageEmpty = 5,
    msgPackageNotReadable = 6,
    msgNoFiles = 7,
    msgShortWrite = 8,
    msgInvalidSize = 9,
    msgFileNotCreated = 10,
    msgPreparing = 12,
    msgCopyingPayload = 13,
    msgInflating = 14,
    msgReadingPackage = 15,
    msgWritingFiles = 16,
    msgCompleted = 18,
    msgRollingBack = 19,
    msgFolderNotCreated = 21,
    msgOutOfMemory = 22,
    msgUnexpectedError = 23,
    msgWaitingForAnotherRun = 24,
    msgEarlierRunNotUndone = 25,
    msgNotAJournal = 26,
};

// The catalogue text of `id` as built into the program, or nullptr.
const char* catalogueText(int32_t id);

// Loads text `id` into runState.messageText and returns it.
const char* loadMessage(int32_t id);

// Shows text `id` in a message box; waits until it is dismissed.
void showMessage(platform::WindowHandle owner, int32_t id, const char* caption, unsigned style);

// Shows text `id` owned by the progress window, then marks the run failed.
// The worker passes the window it was started with: runState.windowHandle is
// written by the window thread only after the worker has started.
void reportFailure(platform::WindowHandle progressWindow, int32_t id);

// The same with what stands in the way: text `detailId` (none when 0) and
// the path of the file it is about, on lines of their own below text `id`.
void reportFailureAt(platform::WindowHandle progressWindow, int32_t id, int32_t detailId, const char* path);
