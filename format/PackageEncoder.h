// Writes the package's records: the one encoder of the package, used by the
// packer and by the tests' package builders. Integers are little-endian,
// text fields NUL-filled to their 260 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PackageFormat.h"

// A header for `fileCount` entries; `launchName` is cut to the field.
PackageHeader makePackageHeader(uint32_t fileCount, const std::string& launchName);

// The entry at position `index`, as a writer stores it: entryIndex the
// position, sizeHigh 0.
PackageEntry makePackageEntry(uint32_t index, const FileTime& creation, const FileTime& lastAccess,
                              const FileTime& lastWrite, uint32_t size, const std::string& fileName);

// checkFileName of `name` as a writer would store it in its field, read in
// `coding`; a NUL inside `name` counts as a control character.
NameProblem checkNameToStore(const std::string& name, NameCoding coding = NameCoding::singleByte);

// Appends the 264 bytes of `header` / the 296 bytes of `entry` to `out`.
void appendPackageHeader(std::vector<unsigned char>& out, const PackageHeader& header);
void appendPackageEntry(std::vector<unsigned char>& out, const PackageEntry& entry);
