// The progress window's procedure (Win32 only).
#pragma once

#include <windows.h>

constexpr WORD progressDialogId = 1100;
constexpr WORD windowIconId = 1000;
constexpr int quitCode = 18;
constexpr DWORD graceWaitMs = 500;

INT_PTR CALLBACK progressWindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
