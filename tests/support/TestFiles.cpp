/*
 * Gives tests real files, repeatable bytes and zlib streams to work on. A temporary folder lives
 * as long as its object, which makes it on construction and deletes it with its contents on
 * destruction. Failures to create a folder, open a file for writing or compress throw, so that a
 * test stops there; reading a file or listing a folder that cannot be opened gives an empty result
 * instead.
 */
#include "TestFiles.h"

#include <dirent.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include <zlib.h>

namespace testing_support {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset; otherwise the folder would be made in the root.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/quendra-test-XXXXXX";
    // mkdtemp writes the name it chose over the X's, so it needs a writable copy that ends in a
    // NUL.
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw std::runtime_error("mkdtemp failed");
    path_ = buffer.data();
}

TempDir::~TempDir() {
    const std::string command = "rm -rf '" + path_ + "'";
    // Only reported, since an exception leaving a destructor would end the program.
    if (std::system(command.c_str()) != 0) std::fprintf(stderr, "could not remove %s\n", path_.c_str());
}

std::vector<std::string> TempDir::list() const {
    std::vector<std::string> names;
    if (DIR* dir = opendir(path_.c_str())) {
        while (dirent* entry = readdir(dir)) {
            const std::string name = entry->d_name;
            if (name != "." && name != "..") names.push_back(name);
        }
        closedir(dir);
    }
    // readdir gives entries in no set order; sorting lets a test compare the list with a fixed
    // one.
    std::sort(names.begin(), names.end());
    return names;
}

// A missing file and an empty one both give no bytes; fileExists tells them apart.
Bytes readFile(const std::string& path) {
    Bytes bytes;
    if (FILE* file = std::fopen(path.c_str(), "rb")) {
        unsigned char buffer[65536];
        size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            bytes.insert(bytes.end(), buffer, buffer + got);
        std::fclose(file);
    }
    return bytes;
}

void writeFile(const std::string& path, const Bytes& bytes) {
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) throw std::runtime_error("cannot write " + path);
    // Opening has already created or emptied the file, so empty input needs no write, and data()
    // of an empty vector may be null.
    if (!bytes.empty()) std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
}

bool fileExists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

Bytes noise(size_t size, uint32_t seed) {
    Bytes bytes(size);
    // Seed 0 starts at state 1. A state of 0 would stay 0 through the shifts below and give
    // nothing but zero bytes.
    uint32_t state = seed * 2654435761u + 1;
    for (auto& byte : bytes) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        byte = static_cast<unsigned char>(state);
    }
    return bytes;
}

Bytes zlibCompress(const Bytes& data, int level) {
    // compressBound gives the worst case; compress2 then replaces `size` with the length used, to
    // which the buffer is cut.
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), level) != Z_OK)
        throw std::runtime_error("compress2 failed");
    out.resize(size);
    return out;
}

Bytes zlibCompressWithDictionary(const Bytes& data, const Bytes& dictionary) {
    z_stream stream{};
    if (deflateInit(&stream, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
    // The dictionary has to be set after deflateInit and before the first deflate, so that the
    // stream's header can name it by its checksum.
    deflateSetDictionary(&stream, dictionary.data(), static_cast<uInt>(dictionary.size()));
    // The spare 64 bytes leave room for the dictionary's checksum in the header, so a single
    // Z_FINISH call can end the stream.
    Bytes out(compressBound(static_cast<uLong>(data.size())) + 64);
    stream.next_in = const_cast<Bytef*>(data.data());
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    // total_out is read while the stream is still open, and the result is tested only after
    // deflateEnd, so the throw leaks nothing.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    if (result != Z_STREAM_END) throw std::runtime_error("deflate failed");
    return out;
}

// An empty suffix gives false, unlike the usual convention. The length test comes before the
// subtraction, which would wrap for a suffix longer than the text.
bool endsWith(const std::string& text, const std::string& suffix) {
    return !suffix.empty() && text.size() >= suffix.size() &&
           text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

}  // namespace testing_support
