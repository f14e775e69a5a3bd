/*
 * Turns the headers of a PE32 or PE32+ file into an Image, answers address questions from it and
 * computes the PE checksum. parseImage follows a chain of offsets, from the DOS header to the PE
 * signature, the COFF header, the optional header and the section table, and stops with a reason
 * at the first step that does not hold. The lookups on Image and Section use the fields that
 * parsing filled in, so they mean something only after it has succeeded. The overloads for memory
 * wrap it in a MemorySource and run the same code as those for a ByteSource.
 */
#include "PeImage.h"

#include <algorithm>
#include <cstdio>

namespace pe {
namespace {

constexpr uint16_t magicPe32 = 0x10B;
constexpr uint16_t magicPe32Plus = 0x20B;
constexpr uint32_t coffHeaderSize = 20;
constexpr uint32_t maximumDirectories = 16;
constexpr size_t checksumChunkSize = 1 << 16;  // even: words never straddle two chunks

bool isPowerOfTwo(uint32_t value) { return value != 0 && (value & (value - 1)) == 0; }

// A name of exactly eight characters has no terminating zero, so the loop stops at the field's end
// as well as at a zero.
std::string sectionName(const ByteSource& file, uint32_t offset) {
    char field[8] = {};
    file.readAt(offset, field, sizeof field);
    std::string name;
    for (uint32_t i = 0; i < 8 && field[i] != 0; ++i) name.push_back(field[i]);
    return name;
}

// The whole 40-byte header is checked at once, which is why the results of the single reads are
// not tested.
Status readSection(const ByteSource& file, uint32_t offset, Section& section) {
    if (!file.contains(offset, sectionHeaderSize))
        return Status::failure("the section table runs past the end of the file");
    section.name = sectionName(file, offset);
    file.read32(offset + 8, section.virtualSize);
    file.read32(offset + 12, section.virtualAddress);
    file.read32(offset + 16, section.rawSize);
    file.read32(offset + 20, section.rawPointer);
    file.read32(offset + 36, section.characteristics);
    section.headerOffset = offset;
    if (section.rawSize != 0 && !file.contains(section.rawPointer, section.rawSize))
        return Status::failure("the data of section '" + section.name +
                               "' runs past the end of the file (truncated?)");
    // A section without file data may carry a meaningless pointer; clearing it makes rawEnd() 0.
    if (section.rawSize == 0) section.rawPointer = 0;
    return Status::success();
}

// Comparing neighbours is enough: when each section starts at or after the end of the one before,
// the whole table ascends without overlaps. After a section at 0x1000 with an extent of 0x1800,
// the next may start at 0x2800 or later. The sum is taken in 64 bits so that it cannot wrap.
Status checkSectionOrder(const std::vector<Section>& sections) {
    for (size_t i = 1; i < sections.size(); ++i) {
        const Section& before = sections[i - 1];
        const uint64_t beforeEnd = uint64_t{before.virtualAddress} + before.virtualExtent();
        if (sections[i].virtualAddress < beforeEnd)
            return Status::failure("sections '" + before.name + "' and '" + sections[i].name +
                                   "' overlap or are out of order");
    }
    return Status::success();
}

Status readOptionalHeader(const ByteSource& file, uint16_t optionalSize, Image& image) {
    const uint32_t at = image.optionalHeaderOffset;
    uint16_t magic = 0;
    if (!file.read16(at, magic)) return Status::failure("the optional header is missing (truncated?)");
    if (magic != magicPe32 && magic != magicPe32Plus)
        return Status::failure("unknown optional header magic (neither PE32 nor PE32+)");
    image.pe32Plus = magic == magicPe32Plus;
    // The size of what precedes the data directories. Its last four bytes hold their count, at
    // offset 92 in PE32 and 108 in PE32+; the alignments and the header size have the same offsets
    // in both formats.
    const uint32_t fixedSize = image.pe32Plus ? 112 : 96;
    if (optionalSize < fixedSize || !file.contains(at, optionalSize))
        return Status::failure("the optional header is too short or truncated");
    file.read32(at + 32, image.sectionAlignment);
    file.read32(at + 36, image.fileAlignment);
    file.read32(at + 60, image.sizeOfHeaders);
    uint32_t count = 0;
    file.read32(at + fixedSize - 4, count);
    // Testing the limit of 16 first keeps the product small. A PE32 header with 16 directories
    // needs 96 + 16 * 8 = 224 bytes.
    if (count > maximumDirectories || fixedSize + count * dataDirectorySize > optionalSize)
        return Status::failure("the data directory count does not fit the optional header");
    image.dataDirectoryOffset = at + fixedSize;
    image.dataDirectoryCount = count;
    image.directories.resize(count);
    for (uint32_t i = 0; i < count; ++i) {
        file.read32(image.directoryOffset(static_cast<int>(i)), image.directories[i].address);
        file.read32(image.directoryOffset(static_cast<int>(i)) + 4, image.directories[i].size);
    }
    // Later rounding and remainders rely on both alignments being nonzero.
    if (!isPowerOfTwo(image.fileAlignment) || !isPowerOfTwo(image.sectionAlignment) ||
        image.sectionAlignment < image.fileAlignment)
        return Status::failure("the file or section alignment is not a valid power of two");
    return Status::success();
}

// The offset of the PE signature, which the DOS header gives.
Status locatePeSignature(const ByteSource& file, uint32_t& peOffset) {
    uint16_t mz = 0;
    if (!file.read16(0, mz) || mz != 0x5A4D) return Status::failure("not a PE image (no MZ header)");
    if (!file.read32(0x3C, peOffset)) return Status::failure("not a PE image (DOS header truncated)");
    uint32_t signature = 0;
    if (!file.read32(peOffset, signature) || signature != 0x00004550)
        return Status::failure("not a PE image (no PE signature at the offset the DOS header gives)");
    return Status::success();
}

}  // namespace

// An index beyond the directories the file declares gives an empty entry, so callers can treat a
// short table like an entry with address 0.
DataDirectory Image::directory(int index) const {
    if (index < 0 || static_cast<size_t>(index) >= directories.size()) return DataDirectory{};
    return directories[static_cast<size_t>(index)];
}

// The extent is the larger of the memory and file sizes, so an address in the zero-filled tail of
// a section is found here although fileOffsetOfRva refuses it. Comparing before subtracting keeps
// the unsigned difference from wrapping.
int Image::sectionOfRva(uint32_t rva) const {
    for (size_t i = 0; i < sections.size(); ++i) {
        const Section& s = sections[i];
        if (rva >= s.virtualAddress && rva - s.virtualAddress < s.virtualExtent())
            return static_cast<int>(i);
    }
    return -1;
}

// Subtracting instead of adding avoids overflow with large lengths. For 0x200 bytes of data at
// address 0x1000, a range at 0x11F0 may be up to 0x10 bytes long, and one at 0x1200 must be empty.
bool Section::holdsFileData(uint32_t rva, uint32_t length) const {
    if (rva < virtualAddress) return false;
    const uint32_t within = rva - virtualAddress;
    return within <= rawSize && length <= rawSize - within;
}

bool Image::fileOffsetOfRva(uint32_t rva, uint32_t length, uint32_t& offset) const {
    for (const Section& s : sections) {
        if (!s.holdsFileData(rva, length)) continue;
        offset = s.rawPointer + (rva - s.virtualAddress);
        return true;
    }
    return false;
}

// Takes the maximum over the sections because their data need not be stored in table order.
uint64_t Image::endOfSectionData() const {
    uint64_t end = sizeOfHeaders;
    for (const Section& s : sections) {
        if (s.rawSize != 0) end = std::max(end, s.rawEnd());
    }
    return end;
}

std::string machineName(uint16_t machine) {
    if (machine == machineI386) return "i686";
    if (machine == machineAmd64) return "x86_64";
    char text[24];
    std::snprintf(text, sizeof text, "machine 0x%04X", machine);
    return text;
}

bool hasPeSignature(const ByteSource& file) {
    uint32_t peOffset = 0;
    return locatePeSignature(file, peOffset).ok();
}

// Starts from an empty Image, so nothing remains of an earlier parse. After a failure it holds
// whatever was read up to then and must not be used.
Status parseImage(const ByteSource& file, Image& image) {
    image = Image{};
    uint32_t peOffset = 0;
    Status status = locatePeSignature(file, peOffset);
    if (!status) return status;
    image.coffHeaderOffset = peOffset + 4;
    if (!file.contains(image.coffHeaderOffset, coffHeaderSize))
        return Status::failure("the COFF header is truncated");
    uint16_t sectionCount = 0, optionalSize = 0;
    file.read16(image.coffHeaderOffset, image.machine);
    file.read16(image.coffHeaderOffset + 2, sectionCount);
    file.read32(image.coffHeaderOffset + 8, image.pointerToSymbolTable);
    file.read16(image.coffHeaderOffset + 16, optionalSize);
    image.optionalHeaderOffset = image.coffHeaderOffset + coffHeaderSize;
    status = readOptionalHeader(file, optionalSize, image);
    if (!status) return status;
    image.sectionTableOffset = image.optionalHeaderOffset + optionalSize;
    if (sectionCount == 0) return Status::failure("the image has no sections");
    // The table must end within the headers, and the next check puts the headers within the file.
    // The product is taken in 64 bits.
    if (uint64_t{image.sectionTableOffset} + uint64_t{sectionCount} * sectionHeaderSize >
        image.sizeOfHeaders)
        return Status::failure("the section table lies outside the headers");
    if (image.sizeOfHeaders > file.size()) return Status::failure("the headers run past the end of the file");
    image.sections.resize(sectionCount);
    for (uint32_t i = 0; i < sectionCount; ++i) {
        status = readSection(file, image.sectionTableOffset + i * sectionHeaderSize,
                             image.sections[i]);
        if (!status) return status;
        if (image.sections[i].rawSize != 0 && image.sections[i].rawPointer < image.sizeOfHeaders)
            return Status::failure("the data of section '" + image.sections[i].name + "' overlaps the headers");
        // The headers are mapped from address 0; a section there is unreachable
        // (an address of 0 also means "no directory").
        if (image.sections[i].virtualAddress == 0 || image.sections[i].virtualAddress < image.sizeOfHeaders)
            return Status::failure("section '" + image.sections[i].name + "' starts inside the headers' addresses");
    }
    return checkSectionOrder(image.sections);
}

Status parseImage(ByteView file, Image& image) { return parseImage(MemorySource(file), image); }

// Adds the file up as 16-bit words, folding each carry back into the low half, and finally adds
// the file size. The words 0xFFFF and 0x0002 give 0x10001, which folds to 0x0002. The result is
// written only when all reads succeed.
bool computeChecksum(const ByteSource& file, uint32_t checksumOffset, uint32_t& checksum) {
    uint64_t sum = 0;
    const uint64_t size = file.size();
    std::vector<unsigned char> buffer(checksumChunkSize);
    for (uint64_t start = 0; start < size; start += buffer.size()) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - start));
        if (!file.readAt(start, buffer.data(), length)) return false;
        for (size_t k = 0; k < length; k += 2) {
            const uint64_t i = start + k;
            if (i >= checksumOffset && i < uint64_t{checksumOffset} + 4) continue;
            uint32_t word = buffer[k];
            // In a file of odd length the last byte counts as a word whose high byte is zero.
            if (k + 1 < length) word |= uint32_t{buffer[k + 1]} << 8;
            sum += word;
            sum = (sum & 0xFFFF) + (sum >> 16);
        }
    }
    sum = (sum & 0xFFFF) + (sum >> 16);
    checksum = static_cast<uint32_t>(sum + size);
    return true;
}

uint32_t computeChecksum(ByteView file, uint32_t checksumOffset) {
    uint32_t checksum = 0;
    computeChecksum(MemorySource(file), checksumOffset, checksum);
    return checksum;
}

}  // namespace pe
