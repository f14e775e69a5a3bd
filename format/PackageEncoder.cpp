/*
 * Fills package records in memory and serialises them field by field. The make functions start
 * from zeroed structs and cut names to the field; the append functions push the result onto the
 * caller's vector in the structs' declared order, so PackageReader's plain memcpy finds each field
 * at its offset. Neither step checks names: checkNameToStore is a separate call.
 */
#include "PackageEncoder.h"

#include <algorithm>
#include <cstring>

namespace {

void putName(char (&field)[packageNameSize], const std::string& name) {
    std::memset(field, 0, packageNameSize);
    // Up to 259 bytes leave a closing NUL; at 260 or more the field is full and has none.
    std::memcpy(field, name.data(), std::min<size_t>(name.size(), packageNameSize));
}

// Shifting makes the byte order independent of the host: 0x00000108 is appended as 08 01 00 00.
void append32(std::vector<unsigned char>& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<unsigned char>(value >> shift));
}

void appendTime(std::vector<unsigned char>& out, const FileTime& time) {
    append32(out, time.lowDateTime);
    append32(out, time.highDateTime);
}

void appendName(std::vector<unsigned char>& out, const char (&field)[packageNameSize]) {
    out.insert(out.end(), field, field + packageNameSize);
}

}  // namespace

PackageHeader makePackageHeader(uint32_t fileCount, const std::string& launchName) {
    PackageHeader header{};
    header.fileCount = fileCount;
    putName(header.launchName, launchName);
    return header;
}

PackageEntry makePackageEntry(uint32_t index, const FileTime& creation, const FileTime& lastAccess,
                              const FileTime& lastWrite, uint32_t size, const std::string& fileName) {
    PackageEntry entry{};
    entry.entryIndex = index;
    entry.creationTime = creation;
    entry.lastAccessTime = lastAccess;
    entry.lastWriteTime = lastWrite;
    entry.sizeHigh = 0;
    entry.sizeLow = size;
    putName(entry.fileName, fileName);
    return entry;
}

NameProblem checkNameToStore(const std::string& name, NameCoding coding) {
    // A NUL would end the stored name early: the field would name another file.
    if (name.find('\0') != std::string::npos) return NameProblem::controlCharacter;
    char field[packageNameSize];
    // Cut as a record would be, so a 300-byte name is reported as unterminated instead of passing
    // in shortened form.
    putName(field, name);
    return checkFileName(field, coding);
}

void appendPackageHeader(std::vector<unsigned char>& out, const PackageHeader& header) {
    append32(out, header.fileCount);
    appendName(out, header.launchName);
}

void appendPackageEntry(std::vector<unsigned char>& out, const PackageEntry& entry) {
    append32(out, entry.entryIndex);
    appendTime(out, entry.creationTime);
    appendTime(out, entry.lastAccessTime);
    appendTime(out, entry.lastWriteTime);
    append32(out, entry.sizeHigh);
    append32(out, entry.sizeLow);
    appendName(out, entry.fileName);
}
