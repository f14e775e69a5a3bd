// Launch probe: packaged as the launch file. Records how it was started in
// C:\quendra-probe.txt: its own path, its command line, its working folder.
#include <windows.h>

#include <cstdio>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
    char path[MAX_PATH * 4] = {};
    char folder[MAX_PATH * 4] = {};
    GetModuleFileNameA(nullptr, path, sizeof path);
    GetCurrentDirectoryA(sizeof folder, folder);
    const char recordPath[] = "C:\\quendra-probe.txt";
    const char partPath[] = "C:\\quendra-probe.part";
    FILE* record = std::fopen(partPath, "wb");
    if (!record) return 2;
    std::fprintf(record, "path=%s\ncommandLine=%s\nworkingFolder=%s\n", path, GetCommandLineA(),
                 folder);
    std::fclose(record);
    // Appears whole or not at all.
    MoveFileExA(partPath, recordPath, MOVEFILE_REPLACE_EXISTING);
    return 0;
}
