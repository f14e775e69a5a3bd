// Helpers that every native test program shares: temporary folders, files,
// deterministic noise and real zlib streams.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support {

using Bytes = std::vector<unsigned char>;

// A fresh folder under the system's temporary folder, removed at the end.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    // Names of the entries in the folder, sorted.
    std::vector<std::string> list() const;

private:
    std::string path_;
};

Bytes readFile(const std::string& path);
void writeFile(const std::string& path, const Bytes& bytes);
bool fileExists(const std::string& path);
Bytes bytesOf(const std::string& text);
// Deterministic, poorly compressible bytes.
Bytes noise(size_t size, uint32_t seed);
bool endsWith(const std::string& text, const std::string& suffix);

Bytes zlibCompress(const Bytes& data, int level = 9);
// A zlib stream that asks for `dictionary` as its preset dictionary.
Bytes zlibCompressWithDictionary(const Bytes& data, const Bytes& dictionary);

}  // namespace testing_support
