/*
 * Gives the process one uniquely named directory and flat file access inside it. The file
 * functions reach it through scratchFolder(), so whichever runs first creates it and registers its
 * removal. Failing to create the folder or write a file aborts, while an unreadable file or folder
 * gives an empty result.
 */
#include "ScratchFolder.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace fuzzing {
namespace {

std::string makeFolder() {
    std::string base = "/dev/shm";
    struct stat info;
    if (stat(base.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        const char* temporary = std::getenv("TMPDIR");
        // An empty TMPDIR counts as unset, or the folder would land in the root.
        base = temporary && *temporary ? temporary : "/tmp";
    }
    std::string pattern = base + "/quendra-fuzz-XXXXXX";
    if (!mkdtemp(&pattern[0])) {
        std::perror("mkdtemp");
        std::abort();
    }
    return pattern + "/";
}

void removeFolder() {
    emptyScratchFolder();
    rmdir(scratchFolder().c_str());
}

}  // namespace

const std::string& scratchFolder() {
    static const std::string folder = makeFolder();
    // Registered after the string is built: exit handlers and static destructors run in reverse
    // order, so removeFolder still finds the path alive.
    static const bool removalRegistered = std::atexit(removeFolder) == 0;
    (void)removalRegistered;
    return folder;
}

std::string writeScratchFile(const std::string& name, const unsigned char* data, size_t size) {
    const std::string path = scratchFolder() + name;
    FILE* file = std::fopen(path.c_str(), "wb");
    // fclose counts too, since buffered bytes may fail only when flushed.
    if (!file || std::fwrite(data, 1, size, file) != size || std::fclose(file) != 0) {
        std::perror(path.c_str());
        std::abort();
    }
    return path;
}

std::vector<unsigned char> readScratchFile(const std::string& name) {
    std::vector<unsigned char> bytes;
    if (FILE* file = std::fopen((scratchFolder() + name).c_str(), "rb")) {
        unsigned char buffer[4096];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(file);
    }
    return bytes;
}

std::set<std::string> scratchFileNames() {
    std::set<std::string> names;
    DIR* directory = opendir(scratchFolder().c_str());
    if (!directory) return names;
    while (const dirent* item = readdir(directory)) {
        const std::string name = item->d_name;
        if (name != "." && name != "..") names.insert(name);
    }
    closedir(directory);
    return names;
}

void emptyScratchFolder() {
    // The names are collected before the first unlink, so the directory does not change while it
    // is read.
    for (const std::string& name : scratchFileNames()) unlink((scratchFolder() + name).c_str());
}

}  // namespace fuzzing
