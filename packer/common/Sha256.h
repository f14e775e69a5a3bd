// SHA-256 (FIPS 180-4), incremental.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

// Takes input in pieces: state carries over between calls to add until finish, which ends the
// object's use.
class Sha256 {
public:
    using Digest = std::array<unsigned char, 32>;

    Sha256();
    void add(const unsigned char* data, size_t size);
    Digest finish();  // the object is spent afterwards

    static Digest of(const unsigned char* data, size_t size);
    static std::string hex(const Digest& digest);

private:
    void compress(const unsigned char* block);

    // Eight 32-bit words hold as many bits as the 32-byte Digest.
    std::array<uint32_t, 8> state_;
    unsigned char block_[64];
    size_t blockUsed_ = 0;
    uint64_t totalBytes_ = 0;
};
