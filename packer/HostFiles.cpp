// The host file operations that are the same on every host.
#include "HostFiles.h"

namespace host {

Status readWholeFile(const std::string& path, Bytes& bytes) {
    InputFile file;
    Status status = file.open(path);
    if (!status) return status;
    bytes.clear();
    unsigned char buffer[1 << 16];
    for (;;) {
        const long long got = file.read(buffer, sizeof buffer);
        if (got < 0) return Status::failure(path + ": read failed: " + lastErrorText());
        if (got == 0) return Status::success();
        bytes.insert(bytes.end(), buffer, buffer + got);
    }
}

}  // namespace host
