/*
 * Gives the packer tests their POSIX helpers for writing files, setting file times, running shell
 * commands and loading stubs.
 */
#include "PackerTestSupport.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace packertest {

void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary);
    out << content;
}

void setTimes(const std::string& path, int64_t accessSeconds, int64_t writeSeconds) {
    struct timespec times[2] = {};
    times[0].tv_sec = static_cast<time_t>(accessSeconds);
    times[0].tv_nsec = 250000000;
    times[1].tv_sec = static_cast<time_t>(writeSeconds);
    // The fraction is a whole number of 100 ns steps, 1234567 of them.
    times[1].tv_nsec = 123456700;
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

std::string runCommand(const std::string& command, int& status) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) {
        status = -1;
        return output;
    }
    char buffer[4096];
    size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, got);
    // This is the wait status of the shell, not its bare exit code: on Linux, exit 3 arrives as
    // 768.
    status = pclose(pipe);
    return output;
}

Bytes loadStub(const char* path) {
    struct stat status {};
    // A path that cannot be examined gives empty bytes, which LOAD_STUB_OR_SKIP turns into a
    // skipped test.
    if (stat(path, &status) != 0) return Bytes();
    return readBytes(path);
}

}  // namespace packertest
