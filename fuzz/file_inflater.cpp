// The file inflater over any input file: it must not fault, must give one of
// its documented results, and what it writes must be what zlib itself
// inflates from the same bytes (all of it on success, a prefix on failure).
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "FileInflater.h"
#include "ScratchFolder.h"

namespace {

constexpr size_t referenceLimit = size_t{1} << 26;

// zlib's own output for the stream at the start of `input`, as far as it goes.
bool referenceInflate(const uint8_t* input, size_t size, std::vector<unsigned char>& output) {
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<uint8_t*>(input);
    stream.avail_in = static_cast<uInt>(size);
    unsigned char buffer[1 << 16];
    int result = Z_OK;
    while (result == Z_OK && output.size() < referenceLimit) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        output.insert(output.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    }
    inflateEnd(&stream);
    return output.size() < referenceLimit;
}

std::vector<unsigned char> readFile(const std::string& path) {
    std::vector<unsigned char> bytes;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    unsigned char buffer[1 << 16];
    size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + got);
    std::fclose(file);
    return bytes;
}

class CheckedInflater : public FileInflater {
public:
    void reportProgress(int32_t percent) override {
        if (percent < 0 || percent > 100 || percent < lastPercent_) std::abort();
        lastPercent_ = percent;
    }

private:
    int32_t lastPercent_ = 0;
};

bool isDocumentedResult(int32_t result) {
    switch (result) {
    case 0:
    case inflateWriteFailed:
    case Z_MEM_ERROR:
    case Z_DATA_ERROR:
    case Z_NEED_DICT:
    case Z_BUF_ERROR:
    case Z_STREAM_ERROR:
        return true;
    default:
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input = fuzzing::writeScratchFile("input", data, size);
    const std::string output = fuzzing::scratchFolder() + "output";

    CheckedInflater inflater;
    const int32_t result = inflater.expand(input.c_str(), output.c_str());
    if (!isDocumentedResult(result) || inflater.hasOpenFile()) std::abort();

    std::vector<unsigned char> expected;
    if (referenceInflate(data, size, expected)) {
        const std::vector<unsigned char> written = readFile(output);
        const bool prefix = written.size() <= expected.size() &&
                            std::equal(written.begin(), written.end(), expected.begin());
        if (!prefix || (result == 0 && written.size() != expected.size())) std::abort();
    }
    fuzzing::emptyScratchFolder();
    return 0;
}
