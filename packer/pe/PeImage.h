// A parsed view of a PE32 or PE32+ image's headers and section table.
// Parsing checks every offset against the file, so a malformed or hostile
// file is refused with a reason instead of being read out of bounds.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "Status.h"

namespace pe {

constexpr int directoryResource = 2;
constexpr int directorySecurity = 4;
constexpr int directoryBaseRelocation = 5;
constexpr int directoryDebug = 6;

constexpr uint32_t sectionContainsInitializedData = 0x00000040;
constexpr uint32_t sectionDiscardable = 0x02000000;
constexpr uint32_t sectionMemoryRead = 0x40000000;

constexpr uint32_t sectionHeaderSize = 40;
constexpr uint32_t dataDirectorySize = 8;

struct DataDirectory {
    uint32_t address = 0;  // an RVA, or a file offset for the security directory
    uint32_t size = 0;
};

struct Section {
    std::string name;  // up to 8 characters
    uint32_t virtualSize = 0;
    uint32_t virtualAddress = 0;
    uint32_t rawSize = 0;
    uint32_t rawPointer = 0;
    uint32_t characteristics = 0;
    uint32_t headerOffset = 0;  // file offset of this section's header

    uint32_t virtualExtent() const { return virtualSize > rawSize ? virtualSize : rawSize; }
    uint64_t rawEnd() const { return uint64_t{rawPointer} + rawSize; }
    // Whether the section's file data holds `length` bytes at `rva`. An
    // empty range may lie at the data's very end, where the resource writer
    // lays an empty resource that comes last: the writer lays out resources
    // and the reader finds them by this one rule.
    bool holdsFileData(uint32_t rva, uint32_t length) const;
};

constexpr uint16_t machineI386 = 0x14C;
constexpr uint16_t machineAmd64 = 0x8664;

// "i686", "x86_64", or "machine 0xNNNN" for another.
std::string machineName(uint16_t machine);

struct Image {
    uint16_t machine = 0;  // the COFF header's
    bool pe32Plus = false;
    uint32_t coffHeaderOffset = 0;
    uint32_t optionalHeaderOffset = 0;
    uint32_t sectionTableOffset = 0;
    uint32_t dataDirectoryOffset = 0;
    uint32_t dataDirectoryCount = 0;
    uint32_t fileAlignment = 0;
    uint32_t sectionAlignment = 0;
    uint32_t sizeOfHeaders = 0;
    uint32_t pointerToSymbolTable = 0;
    std::vector<Section> sections;  // in table order, which is ascending address order
    std::vector<DataDirectory> directories;

    DataDirectory directory(int index) const;
    uint32_t checksumOffset() const { return optionalHeaderOffset + 64; }
    uint32_t sizeOfImageOffset() const { return optionalHeaderOffset + 56; }
    uint32_t sizeOfInitializedDataOffset() const { return optionalHeaderOffset + 8; }
    uint32_t directoryOffset(int index) const {
        return dataDirectoryOffset + dataDirectorySize * static_cast<uint32_t>(index);
    }
    // Index of the section whose address range holds `rva`, or -1.
    int sectionOfRva(uint32_t rva) const;
    // File offset of `length` bytes at `rva`, when one section's file data
    // holds them (Section::holdsFileData). Returns false otherwise.
    bool fileOffsetOfRva(uint32_t rva, uint32_t length, uint32_t& offset) const;
    // End of the last section's file data (at least the headers' end).
    uint64_t endOfSectionData() const;
};

// Whether `file` starts as a PE image does: an MZ header, and the PE
// signature where it says. parseImage checks the rest.
bool hasPeSignature(const ByteSource& file);

// Parses the headers of `file`. Fails with a one-line reason.
Status parseImage(const ByteSource& file, Image& image);
Status parseImage(ByteView file, Image& image);

// The PE checksum of `file`, skipping the 4 bytes at `checksumOffset`; the
// source is read in pieces (false when a read fails).
bool computeChecksum(const ByteSource& file, uint32_t checksumOffset, uint32_t& checksum);
uint32_t computeChecksum(ByteView file, uint32_t checksumOffset);

}  // namespace pe
