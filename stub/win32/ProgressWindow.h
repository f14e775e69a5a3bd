// The progress window's procedure (Win32 only).
#pragma once

#include <windows.h>

#include "InstallerFacts.h"
#include "stub_ids.h"

constexpr WORD progressDialogId = QUENDRA_DIALOG_ID;
constexpr WORD windowIconId = QUENDRA_ICON_ID;
constexpr int quitCode = 18;
constexpr DWORD graceWaitMs = 500;

// The INT_PTR result follows the dialog-procedure convention: nonzero means the message was
// handled, zero leaves it to the dialog manager.
INT_PTR CALLBACK progressWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
