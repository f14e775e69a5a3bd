/*
 * Checks and reads an in-memory package: a header, a table of fixed-size entries, then the
 * entries' data. PackageReader borrows the block, so the block must outlive it and the data
 * pointers it hands out. readHeader must return ok before copyEntries or dataStart is used, as
 * these check nothing themselves.
 */
#include "extract/PackageFormat.h"

#include <cctype>
#include <cstring>

namespace {

// Returns packageNameSize for a field without a terminator, which isPlainFileName refuses.
size_t boundedLength(const char* field) {
    const void* nul = std::memchr(field, '\0', packageNameSize);
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : packageNameSize;
}

bool equalsIgnoringCase(const char* a, size_t length, const char* b) {
    if (std::strlen(b) != length) return false;
    for (size_t i = 0; i < length; ++i) {
        if (std::toupper(static_cast<unsigned char>(a[i])) !=
            std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

// CON, PRN, AUX, NUL, COM1-9 and LPT1-9 name devices, with any extension.
bool isDeviceName(const char* name, size_t length) {
    // Only the part before the first dot counts: con.tar.gz is refused as CON, while console.txt
    // passes.
    const char* dot = static_cast<const char*>(std::memchr(name, '.', length));
    const size_t stem = dot ? static_cast<size_t>(dot - name) : length;
    static const char* const devices[] = {"CON", "PRN", "AUX", "NUL", "COM1", "COM2", "COM3",
                                          "COM4", "COM5", "COM6", "COM7", "COM8", "COM9", "LPT1",
                                          "LPT2", "LPT3", "LPT4", "LPT5", "LPT6", "LPT7", "LPT8",
                                          "LPT9"};
    for (const char* device : devices) {
        if (equalsIgnoringCase(name, stem, device)) return true;
    }
    return false;
}

}  // namespace

bool isPlainFileName(const char* field) {
    const size_t length = boundedLength(field);
    if (length == 0 || length == packageNameSize) return false;
    if (std::strcmp(field, ".") == 0 || std::strcmp(field, "..") == 0) return false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        // Separators and the colon could lead out of the folder, to a drive or to a stream of
        // another file. Bytes from 0x80 up pass, thanks to the unsigned type.
        if (c < 0x20 || c == 0x7F || c == '\\' || c == '/' || c == ':') return false;
    }
    return !isDeviceName(field, length);
}

bool isValidLaunchName(const char* field) { return field[0] == '\0' || isPlainFileName(field); }

PackageReader::PackageReader(const unsigned char* block, uint32_t blockLength)
    : block_(block), blockLength_(blockLength) {}

HeaderStatus PackageReader::readHeader(PackageHeader& header) const {
    if (blockLength_ < packageHeaderSize) return HeaderStatus::shortHeader;
    std::memcpy(&header, block_, packageHeaderSize);
    if (header.fileCount == 0) return HeaderStatus::noFiles;
    // Computed in 64 bits because a huge fileCount would wrap a 32-bit product and seem to fit.
    const uint64_t tableEnd = uint64_t{packageHeaderSize} + uint64_t{packageEntrySize} * header.fileCount;
    if (tableEnd > blockLength_) return HeaderStatus::shortTable;
    return HeaderStatus::ok;
}

void PackageReader::copyEntries(PackageEntry* entries, uint32_t count) const {
    std::memcpy(entries, block_ + packageHeaderSize, size_t{packageEntrySize} * count);
}

uint32_t PackageReader::dataStart(uint32_t fileCount) {
    return packageHeaderSize + packageEntrySize * fileCount;
}

DataStatus PackageReader::entryData(const PackageEntry& entry, uint32_t dataOffset,
                                    const unsigned char*& data) const {
    if (entry.sizeLow == 0) return DataStatus::zeroSize;
    // In 32 bits, offset 0xFFFFFFF0 plus size 0x20 would wrap to 0x10 and pass.
    if (uint64_t{dataOffset} + entry.sizeLow > blockLength_) return DataStatus::shortData;
    data = block_ + dataOffset;
    return DataStatus::ok;
}
