// Launch probe: packaged as the launch file. Records how it was started: its
// own path (also in UTF-8), its command line, its working folder. The record goes to the file
// that QUENDRA_PROBE_RECORD names (inherited from the run that started the
// installer, so that a late probe of one run never answers for the next),
// else to C:\quendra-probe.txt.
#include <windows.h>

#include <cstdio>
#include <cstring>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char path[MAX_PATH * 4] = {};
    char folder[MAX_PATH * 4] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    GetCurrentDirectoryA(sizeof folder, folder);
    char recordPath[MAX_PATH] = "C:\\quendra-probe.txt";
    const DWORD named = GetEnvironmentVariableA("QUENDRA_PROBE_RECORD", recordPath, sizeof recordPath);
    if (named == 0 || named >= sizeof recordPath) std::strcpy(recordPath, "C:\\quendra-probe.txt");
    char partPath[MAX_PATH + 8];
    std::snprintf(partPath, sizeof partPath, "%s.part", recordPath);
    FILE* record = std::fopen(partPath, "wb");
    if (!record) return 2;
    // The path once more in UTF-8, whole whatever the ANSI code page holds.
    wchar_t widePath[MAX_PATH * 2] = {};
    GetModuleFileNameW(nullptr, widePath, MAX_PATH * 2);
    char utf8Path[MAX_PATH * 8] = {};
    WideCharToMultiByte(CP_UTF8, 0, widePath, -1, utf8Path, sizeof utf8Path, nullptr, nullptr);
    std::fprintf(record, "path=%s\npathUtf8=%s\ncommandLine=%s\nworkingFolder=%s\n", path, utf8Path,
                 GetCommandLineA(), folder);
    std::fclose(record);
    // Appears whole or not at all.
    MoveFileExA(partPath, recordPath, MOVEFILE_REPLACE_EXISTING);
    return 0;
}
