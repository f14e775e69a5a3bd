// The file inflater over any input file: it must not fault, must give the
// result zlib's own inflate() ends with on the same bytes (0 for the stream's
// end), and what it writes must be what inflate() gives (all of it on
// success, a prefix on failure). The one known difference: where inflate()
// stops at a distance too far back within the first 32 KiB, the inflater
// reads zeros and goes on, so only what inflate() wrote before is compared.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "FileInflater.h"
#include "ScratchFolder.h"

namespace {

constexpr size_t referenceLimit = size_t{1} << 26;

struct Reference {
    std::vector<unsigned char> output;
    int32_t result = 0;  // Z_STREAM_END as 0
    bool tooFarBackEarly = false;
};

// zlib's own output for the stream at the start of `input`, as far as it
// goes, and the result inflate() ends with.
bool referenceInflate(const uint8_t* input, size_t size, Reference& reference) {
    std::vector<unsigned char>& output = reference.output;
    int32_t& result = reference.result;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return false;
    stream.next_in = const_cast<uint8_t*>(input);
    stream.avail_in = static_cast<uInt>(size);
    unsigned char buffer[1 << 16];
    result = Z_OK;
    while (result == Z_OK && output.size() < referenceLimit) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        output.insert(output.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
    }
    reference.tooFarBackEarly = result == Z_DATA_ERROR && output.size() < (1u << 15) && stream.msg &&
                                std::string(stream.msg) == "invalid distance too far back";
    inflateEnd(&stream);
    if (result == Z_STREAM_END) result = 0;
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

    Reference reference;
    if (referenceInflate(data, size, reference)) {
        const std::vector<unsigned char>& expected = reference.output;
        const std::vector<unsigned char> written = readFile(output);
        if (reference.tooFarBackEarly) {
            if (written.size() < expected.size() || !std::equal(expected.begin(), expected.end(), written.begin()))
                std::abort();
        } else {
            const bool prefix = written.size() <= expected.size() &&
                                std::equal(written.begin(), written.end(), expected.begin());
            if (!prefix || (result == 0 && written.size() != expected.size())) std::abort();
            if (result != reference.result) std::abort();
        }
    }
    fuzzing::emptyScratchFolder();
    return 0;
}
