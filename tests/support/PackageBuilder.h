// Builds packages for tests with the package's own encoder. Every field can
// be set to what a writer would never store, for the malformed packages the
// reader must refuse.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "FileTime.h"
#include "PackageFormat.h"
#include "TestFiles.h"

namespace testing_support {

// Names read as in code page 932, by its rule for two-byte characters: a
// lead byte 0x81-0x9F or 0xE0-0xFC, then 0x40-0x7E or 0x80-0xFC (where 表
// is 0x95 0x5C).
NameCoding shiftJisCoding();

struct FileSpec {
    std::string name;
    Bytes data;
    FileTime creation{0x11111111, 0x01d00000};
    FileTime lastAccess{0x22222222, 0x01d80000};
    FileTime lastWrite{0x33333333, 0x01d90000};
    uint32_t entryIndex = UINT32_MAX;  // UINT32_MAX: its position
    uint32_t sizeHigh = 0;
    int64_t sizeLow = -1;  // -1: the data's length
};

// The name fields are NUL-filled, so a name of 260 bytes or more fills the
// whole field with no NUL.
class PackageBuilder {
public:
    PackageBuilder& launch(const std::string& name);
    PackageBuilder& add(FileSpec file);
    PackageBuilder& add(const std::string& name, const Bytes& data);
    PackageBuilder& countOverride(uint32_t fileCount);
    Bytes build() const;

private:
    std::string launchName_;
    std::vector<FileSpec> files_;
    bool overrideCount_ = false;
    uint32_t fileCount_ = 0;
};

}  // namespace testing_support
