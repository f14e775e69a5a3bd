// The package: a header, an entry table and the files' data, back to back,
// all integers little-endian. It is what the payload's zlib stream inflates to.
#pragma once

#include <cstddef>
#include <cstdint>

#include "FileTime.h"

constexpr int packageNameSize = 260;

#pragma pack(push, 1)
struct PackageHeader {
    uint32_t fileCount;
    char launchName[packageNameSize];
};

struct PackageEntry {
    uint32_t entryIndex;  // never read
    FileTime creationTime;
    FileTime lastAccessTime;
    FileTime lastWriteTime;
    uint32_t sizeHigh;  // never read
    uint32_t sizeLow;
    char fileName[packageNameSize];
};
#pragma pack(pop)

static_assert(sizeof(PackageHeader) == 264, "PackageHeader is 264 bytes");
static_assert(sizeof(PackageEntry) == 296, "PackageEntry is 296 bytes");
static_assert(offsetof(PackageEntry, creationTime) == 4, "creationTime at 4");
static_assert(offsetof(PackageEntry, lastAccessTime) == 12, "lastAccessTime at 12");
static_assert(offsetof(PackageEntry, lastWriteTime) == 20, "lastWriteTime at 20");
static_assert(offsetof(PackageEntry, sizeHigh) == 28, "sizeHigh at 28");
static_assert(offsetof(PackageEntry, sizeLow) == 32, "sizeLow at 32");
static_assert(offsetof(PackageEntry, fileName) == 36, "fileName at 36");

constexpr uint32_t packageHeaderSize = sizeof(PackageHeader);
constexpr uint32_t packageEntrySize = sizeof(PackageEntry);

// The name of the journal that a run keeps in the extraction folder.
extern const char journalFileName[];

// Why a name field is not a plain file name, or `none` when it is one.
enum class NameProblem {
    none,
    empty,
    unterminated,        // no NUL within the field
    controlCharacter,    // 0x01-0x1F or DEL
    reservedCharacter,   // < > : " / \ | ? *
    trailingDotOrSpace,  // Windows strips them: "a." and "a " would name "a"
    deviceName,          // CON, NUL.txt, COM1 ...: a device, not a file
    journalName,         // the name under which a run keeps its journal
};

// How the stub's ANSI calls read a name's bytes: a single-byte code page,
// UTF-8 (an installer whose manifest declares UTF-8 its active code page),
// or a double-byte code page such as 932, where two bytes can be one
// character: 0x5C as the second byte of one is no backslash.
struct NameCoding {
    enum Kind { singleByte, utf8, doubleByte };
    // For doubleByte: whether `first` and `second` are one character of the
    // code page (one the code page maps, not merely a lead byte and any
    // other: only then is the second byte not read on its own).
    using PairTest = bool (*)(const void* context, unsigned char first, unsigned char second);

    Kind kind = singleByte;
    PairTest isCharacter = nullptr;
    const void* context = nullptr;

    NameCoding(Kind kind = singleByte) : kind(kind) {}
    bool isPair(unsigned char first, unsigned char second) const {
        return kind == doubleByte && isCharacter && isCharacter(context, first, second);
    }
};

// Checks a name field of packageNameSize bytes against the rules Windows
// keeps for a file in a folder: the name then names exactly one file inside
// the extraction folder. Covers "." and ".." (trailing dot) and every path
// or stream syntax (reserved characters).
[[nodiscard]] NameProblem checkFileName(const char* field, NameCoding coding = NameCoding::singleByte);

// The same rules for a name of `length` bytes, which may exceed a name field
// (a name the journal recorded in UTF-8).
[[nodiscard]] NameProblem checkName(const char* name, size_t length, NameCoding coding);

// True when checkFileName finds no problem.
[[nodiscard]] bool isPlainFileName(const char* field, NameCoding coding = NameCoding::singleByte);

// True for a name the reader accepts as launch name: empty, or a plain name.
bool isValidLaunchName(const char* field, NameCoding coding = NameCoding::singleByte);

// Whether two names are one to Windows as far as ASCII goes: equal but for
// the letter case of ASCII letters outside two-byte characters. Either may
// be a name field without its NUL: no more than packageNameSize bytes are
// read.
bool equalIgnoringAsciiCase(const char* a, const char* b, NameCoding coding = NameCoding::singleByte);

enum class [[nodiscard]] HeaderStatus { ok, shortHeader, noFiles, shortTable };
enum class [[nodiscard]] DataStatus { ok, zeroSize, shortData };

// Reads the package from one block of memory, never beyond its end.
class PackageReader {
public:
    PackageReader(const unsigned char* block, uint32_t blockLength);

    // Copies the header; checks fileCount and that the whole table fits.
    HeaderStatus readHeader(PackageHeader& header) const;
    // Copies `count` entries from the table; readHeader must have said ok.
    void copyEntries(PackageEntry* entries, uint32_t count) const;

    static uint32_t dataStart(uint32_t fileCount);
    // Checks the data of `entry` at `dataOffset`; on ok `data` points at it.
    DataStatus entryData(const PackageEntry& entry, uint32_t dataOffset,
                         const unsigned char*& data) const;

private:
    const unsigned char* block_;
    uint32_t blockLength_;
};
