// Holds a file open without sharing, as a program started from it may:
//   quendra-file-holder PATH SECONDS
// opens PATH for reading with share mode 0, prints "holding" and keeps it
// open for SECONDS seconds, or until it is killed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

#include "WinOwners.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: quendra-file-holder PATH SECONDS\n");
        return 64;
    }
    const winapi::UniqueHandle file(
        CreateFileA(argv[1], GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) {
        std::printf("not held: error %lu\n", GetLastError());
        return 1;
    }
    std::printf("holding\n");
    std::fflush(stdout);
    Sleep(static_cast<DWORD>(std::atoi(argv[2])) * 1000);
    return 0;
}
