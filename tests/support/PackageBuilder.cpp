/*
 * Gathers a launch name and file descriptions through chained calls, then writes them out as one
 * package: the header, an entry for each file, and after the last entry the files' data in the
 * same order. Nothing is checked on the way, so header, entries and data can contradict one
 * another. Building leaves the gathered state as it was, so a builder can be extended and built
 * again.
 */
#include "PackageBuilder.h"

#include "PackageEncoder.h"

namespace testing_support {

namespace {

// The trail range is tested as a whole and 0x7F taken out of it. 0x95 0x5C passes, although its
// second byte alone is a backslash.
bool isShiftJisCharacter(const void*, unsigned char first, unsigned char second) {
    const bool lead = (first >= 0x81 && first <= 0x9F) || (first >= 0xE0 && first <= 0xFC);
    return lead && second >= 0x40 && second <= 0xFC && second != 0x7F;
}

}  // namespace

NameCoding shiftJisCoding() {
    NameCoding coding(NameCoding::doubleByte);
    coding.isCharacter = isShiftJisCharacter;
    return coding;
}

PackageBuilder& PackageBuilder::launch(const std::string& name) {
    launchName_ = name;
    return *this;
}

PackageBuilder& PackageBuilder::add(FileSpec file) {
    files_.push_back(std::move(file));
    return *this;
}

PackageBuilder& PackageBuilder::add(const std::string& name, const Bytes& data) {
    FileSpec file;
    file.name = name;
    file.data = data;
    return add(std::move(file));
}

// The flag is kept apart from the number so that 0 can be forced too. Entries still follow for the
// files added: two files with an override of 5 give a header made for 5 and two entries.
PackageBuilder& PackageBuilder::countOverride(uint32_t fileCount) {
    overrideCount_ = true;
    fileCount_ = fileCount;
    return *this;
}

Bytes PackageBuilder::build() const {
    Bytes out;
    const uint32_t count = overrideCount_ ? fileCount_ : static_cast<uint32_t>(files_.size());
    appendPackageHeader(out, makePackageHeader(count, launchName_));
    for (size_t i = 0; i < files_.size(); ++i) {
        const FileSpec& file = files_[i];
        // Only the stated size changes, not the data: 5 bytes with sizeLow 9 are entered as 9, and
        // 5 are written. The field is 64 bits wide and signed so that every 32-bit size remains
        // usable beside the negative mark.
        const uint32_t size = file.sizeLow < 0 ? static_cast<uint32_t>(file.data.size())
                                               : static_cast<uint32_t>(file.sizeLow);
        PackageEntry entry = makePackageEntry(static_cast<uint32_t>(i), file.creation, file.lastAccess,
                                              file.lastWrite, size, file.name);
        if (file.entryIndex != UINT32_MAX) entry.entryIndex = file.entryIndex;
        entry.sizeHigh = file.sizeHigh;
        appendPackageEntry(out, entry);
    }
    for (const FileSpec& file : files_) out.insert(out.end(), file.data.begin(), file.data.end());
    return out;
}

}  // namespace testing_support
