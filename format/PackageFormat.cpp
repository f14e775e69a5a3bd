#include "PackageFormat.h"

#include <cstring>

#include "InstallerFacts.h"

const char journalFileName[] = QUENDRA_JOURNAL_NAME;

namespace {

size_t boundedLength(const char* field) {
    const void* nul = std::memchr(field, '\0', packageNameSize);
    return nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : packageNameSize;
}

unsigned char asciiUpper(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

// The one comparison of names as far as ASCII goes: `a`'s first `length`
// bytes against all of `b`, which ends within a name field. A two-byte
// character is compared as it is: its second byte may be an ASCII letter
// (0x83 0x41 and 0x83 0x61 are two characters in code page 932).
bool equalsIgnoringAsciiCase(const char* a, size_t length, const char* b, NameCoding coding = NameCoding()) {
    if (boundedLength(b) != length) return false;
    const auto* x = reinterpret_cast<const unsigned char*>(a);
    const auto* y = reinterpret_cast<const unsigned char*>(b);
    for (size_t i = 0; i < length; ++i) {
        if (asciiUpper(x[i]) != asciiUpper(y[i])) return false;
        // A lead byte is no ASCII letter: equal, so the second bytes must be.
        if (i + 1 < length && coding.isPair(x[i], x[i + 1])) {
            ++i;
            if (x[i] != y[i]) return false;
        }
    }
    return true;
}

// The superscripts one to three, which Windows takes as port digits: one
// byte each in the Western code pages (0xB9, 0xB2, 0xB3), U+00B9, U+00B2
// and U+00B3 in UTF-8. Returns the bytes of the one at `at`, 0 if none.
size_t superscriptPortDigit(const char* name, size_t at, size_t length, NameCoding coding) {
    const auto byte = [&](size_t i) { return i < length ? static_cast<unsigned char>(name[i]) : 0u; };
    size_t lead = 0;
    if (coding.kind == NameCoding::utf8) {
        if (byte(at) != 0xC2) return 0;
        lead = 1;
    }
    const unsigned digit = byte(at + lead);
    return digit == 0xB9 || digit == 0xB2 || digit == 0xB3 ? lead + 1 : 0;
}

// The reserved device names, with any extension and with spaces before it:
// "nul", "NUL.txt" and "Com1 .log" all open a device. The digits include 0
// and the superscripts 1 to 3.
bool isDeviceName(const char* name, size_t length, NameCoding coding) {
    const char* dot = static_cast<const char*>(std::memchr(name, '.', length));
    size_t stem = dot ? static_cast<size_t>(dot - name) : length;
    while (stem > 0 && name[stem - 1] == ' ') --stem;
    // One after another, each ended by its NUL, the list by an empty one.
    static const char plainDevices[] = "CON\0PRN\0AUX\0NUL\0CONIN$\0CONOUT$\0";
    for (const char* device = plainDevices; *device != '\0'; device += std::strlen(device) + 1)
        if (equalsIgnoringAsciiCase(name, stem, device)) return true;
    if (stem < 4 || !(equalsIgnoringAsciiCase(name, 3, "COM") || equalsIgnoringAsciiCase(name, 3, "LPT"))) return false;
    const unsigned char digit = static_cast<unsigned char>(name[3]);
    const size_t digitLength = digit >= '0' && digit <= '9' ? 1 : superscriptPortDigit(name, 3, stem, coding);
    return digitLength != 0 && stem == 3 + digitLength;
}

bool isReservedCharacter(unsigned char c) {
    for (const char* reserved = "<>:\"/\\|?*"; *reserved != '\0'; ++reserved)
        if (c == static_cast<unsigned char>(*reserved)) return true;
    return false;
}

}  // namespace

NameProblem checkFileName(const char* field, NameCoding coding) {
    const size_t length = boundedLength(field);
    if (length == packageNameSize) return NameProblem::unterminated;
    return checkName(field, length, coding);
}

NameProblem checkName(const char* field, size_t length, NameCoding coding) {
    if (length == 0) return NameProblem::empty;
    bool endsInPair = false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(field[i]);
        // The second byte of a two-byte character is part of it, whatever its value.
        endsInPair = i + 1 < length && coding.isPair(c, static_cast<unsigned char>(field[i + 1]));
        if (endsInPair) {
            ++i;
            continue;
        }
        if (c < 0x20 || c == 0x7F) return NameProblem::controlCharacter;
        if (isReservedCharacter(c)) return NameProblem::reservedCharacter;
    }
    const char last = field[length - 1];
    if (!endsInPair && (last == '.' || last == ' ')) return NameProblem::trailingDotOrSpace;
    if (isDeviceName(field, length, coding)) return NameProblem::deviceName;
    if (equalsIgnoringAsciiCase(field, length, journalFileName)) return NameProblem::journalName;
    return NameProblem::none;
}

bool isPlainFileName(const char* field, NameCoding coding) { return checkFileName(field, coding) == NameProblem::none; }

bool isValidLaunchName(const char* field, NameCoding coding) {
    return field[0] == '\0' || isPlainFileName(field, coding);
}

bool equalIgnoringAsciiCase(const char* a, const char* b, NameCoding coding) {
    const size_t length = boundedLength(a);
    return length < packageNameSize && equalsIgnoringAsciiCase(a, length, b, coding);
}

PackageReader::PackageReader(const unsigned char* block, uint32_t blockLength)
    : block_(block), blockLength_(blockLength) {}

HeaderStatus PackageReader::readHeader(PackageHeader& header) const {
    if (blockLength_ < packageHeaderSize) return HeaderStatus::shortHeader;
    std::memcpy(&header, block_, packageHeaderSize);
    if (header.fileCount == 0) return HeaderStatus::noFiles;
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
    if (uint64_t{dataOffset} + entry.sizeLow > blockLength_) return DataStatus::shortData;
    data = block_ + dataOffset;
    return DataStatus::ok;
}
