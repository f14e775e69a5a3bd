// A DLL planted beside an installer under a system DLL's name. When any
// process loads it, it appends its own path to C:\quendra-planted.txt. It
// exports nothing: a program that binds to it cannot go on unnoticed.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
    if (reason != DLL_PROCESS_ATTACH) return TRUE;
    char line[MAX_PATH + 2] = {};
    const DWORD length = GetModuleFileNameA(self, line, MAX_PATH);
    line[length] = '\r';
    line[length + 1] = '\n';
    HANDLE record = CreateFileA("C:\\quendra-planted.txt", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (record == INVALID_HANDLE_VALUE) return TRUE;
    DWORD written = 0;
    WriteFile(record, line, length + 2, &written, nullptr);
    CloseHandle(record);
    return TRUE;
}
