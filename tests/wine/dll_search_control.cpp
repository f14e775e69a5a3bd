// The control for the planted-DLL test: placed beside the planted DLLs, it
// loads each name given, with the default search order, and prints where it
// came from. Planted DLLs that it gets are ones Wine will load from there.
#include <windows.h>

#include <cstdio>

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        HMODULE module = LoadLibraryA(argv[i]);
        char path[MAX_PATH] = "(not loaded)";
        if (module) GetModuleFileNameA(module, path, MAX_PATH);
        std::printf("%s %s\n", argv[i], path);
    }
    return 0;
}
