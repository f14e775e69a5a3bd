// The installer's icon and version information as edits of the stub's
// resources: lengths that must fit their 16-bit fields, and an icon that
// replaces the stub's group only once every new image is read.
#include <gtest/gtest.h>

#include <string>

#include "Branding.h"

namespace {

struct VersionCase {
    const char* label;
    std::vector<std::string> strings;
    // Otherwise the text the status message must begin with.
    const char* refusal;  // nullptr when the strings fit
};

// googletest prints a parameter through this operator, so a failing case shows its label.
std::ostream& operator<<(std::ostream& out, const VersionCase& c) { return out << c.label; }

std::string valueOf(const std::string& key, size_t characters) { return key + "=" + std::string(characters, 'v'); }

// The length field of a block holds at most 65535 bytes. For ValueOneWordTooLong, the header takes
// 6 bytes and the key "Comments" with its NUL 18, which is 24 and already aligned; the value with
// its NUL takes 2 * 32756 = 65512, so the block comes to 65536. Three values of 15000 characters
// take about 30000 bytes each: any one fits, but the block around them all does not.
const VersionCase versionCases[] = {
    {"LongValueThatFits", {valueOf("ProductName", 30000)}, nullptr},
    {"ValueOf40000Characters", {valueOf("ProductName", 40000)}, "--version-info ProductName: the value is too long"},
    {"ValueOneWordTooLong", {valueOf("Comments", 32755)}, "--version-info Comments: the value is too long"},
    {"ValuesThatFitOneByOneButNotTogether",
     {valueOf("Comments", 15000), valueOf("ProductName", 15000), valueOf("FileDescription", 15000)},
     "--version-info: the values together are too long"},
    // UTF-8 in its shortest forms only: C0 80 would put a NUL inside a value.
    {"ValueBeyondTheBasicPlane", {"ProductName=\xF0\x9F\x98\x80"}, nullptr},
    {"OverlongNul", {"ProductName=a\xC0\x80" "b"}, "--version-info ProductName: not valid UTF-8"},
    {"OverlongSlash", {"Comments=\xE0\x80\xAF"}, "--version-info Comments: not valid UTF-8"},
    {"Surrogate", {"Comments=\xED\xA0\x80"}, "--version-info Comments: not valid UTF-8"},
    {"BeyondTheLastCodePoint", {"Comments=\xF4\x90\x80\x80"}, "--version-info Comments: not valid UTF-8"},
};

class VersionInfoLength : public ::testing::TestWithParam<VersionCase> {};

// Every block's wLength, read back from the resource, is the length it spans.
void expectBlockLengths(const Bytes& resource, size_t at, size_t end) {
    // A block opens with three 16-bit fields: its length, its value's length and its type. The key
    // follows at once, in UTF-16 and ended by a NUL.
    ASSERT_LE(at + 6, end);
    const size_t length = get16(&resource[at]);
    ASSERT_LE(at + length, end) << "block at " << at;
    size_t key = at + 6;
    while (get16(&resource[key]) != 0) key += 2;
    // `key` now stands on the NUL; the value starts past it, at the next multiple of 4. A
    // 15-character key in a block at 0 has its NUL at 36, so the value starts at 40.
    size_t child = (key + 2 + 3) / 4 * 4;
    // The value's length counts bytes when the type is 0 and 16-bit words otherwise, hence the
    // doubling below.
    if (get16(&resource[at + 4]) == 0) child += get16(&resource[at + 2]);  // a binary value
    else child += 2 * get16(&resource[at + 2]);
    // A block's length leaves out the padding after it, so each step rounds up to reach the next
    // sibling. Children are checked against the end of their parent, not of the whole resource.
    for (child = (child + 3) / 4 * 4; child < at + length; child = (child + get16(&resource[child]) + 3) / 4 * 4)
        expectBlockLengths(resource, child, at + length);
}

TEST_P(VersionInfoLength, FitsItsFieldsOrIsRefusedByName) {
    Bytes resource;
    const Status status = makeVersionInfo(GetParam().strings, resource);
    if (!GetParam().refusal) {
        ASSERT_TRUE(status.ok()) << status.message();
        // The root block has nothing after it, so its length must equal the whole resource; a
        // length cut to 16 bits would differ here.
        EXPECT_EQ(get16(&resource[0]), resource.size());
        expectBlockLengths(resource, 0, resource.size());
        return;
    }
    ASSERT_FALSE(status.ok()) << "a resource of " << resource.size() << " bytes, whose length field reads "
                            << (resource.size() >= 2 ? get16(&resource[0]) : 0);
    EXPECT_EQ(status.message().find('\n'), std::string::npos) << "one problem line: " << status.message();
    // rfind from position 0 can only match at the start, so this checks a prefix and leaves the
    // rest of the message free.
    EXPECT_EQ(status.message().rfind(GetParam().refusal, 0), 0u) << status.message();
}

// The labels become part of the test names, so they must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, VersionInfoLength, ::testing::ValuesIn(versionCases),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.label; });

pe::ResourceItem numbered(uint16_t type, uint16_t name, Bytes data) {
    pe::ResourceItem item;
    item.type = pe::ResourceKey::ofNumber(type);
    item.name = pe::ResourceKey::ofNumber(name);
    item.language = 1033;
    item.data = std::move(data);
    return item;
}

// A stub's icon group 1000 of two images, ids 1 and 2.
std::vector<pe::ResourceItem> stubIcons() {
    Bytes group = {0, 0, 1, 0, 2, 0};
    for (uint16_t id : {1, 2}) {
        // These 12 bytes and the id appended below make one 14-byte group entry; its size field
        // says 4, the length of each image's data.
        const Bytes entry = {16, 16, 0, 0, 1, 0, 32, 0, 4, 0, 0, 0};
        group.insert(group.end(), entry.begin(), entry.end());
        append16(group, id);
    }
    return {numbered(resourceTypeIcon, 1, {1, 1, 1, 1}), numbered(resourceTypeIcon, 2, {2, 2, 2, 2}),
            numbered(resourceTypeGroupIcon, 1000, group)};
}

// An .ico file of two images: the second's offset and size as given.
Bytes icoFile(uint32_t secondOffset, uint32_t secondSize) {
    Bytes file = {0, 0, 1, 0, 2, 0};
    // Image data begins after the 6-byte header and two 16-byte entries, at 38.
    const uint32_t dataStart = 6 + 2 * 16;
    for (uint32_t i = 0; i < 2; ++i) {
        for (unsigned char b : {32, 32, 0, 0, 1, 0, 32, 0}) file.push_back(b);
        append32(file, i == 0 ? 8 : secondSize);
        append32(file, i == 0 ? dataStart : secondOffset);
    }
    // Sixteen data bytes, 0x40 to 0x4F, fill offsets 38 to 53: the first image has 38 to 45, and a
    // second at 46 with size 8 ends exactly at the file's end, 54.
    for (int i = 0; i < 16; ++i) file.push_back(static_cast<unsigned char>(0x40 + i));
    return file;
}

// Order counts, and the language is not compared.
bool sameItems(const std::vector<pe::ResourceItem>& a, const std::vector<pe::ResourceItem>& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (!(a[i].type == b[i].type) || !(a[i].name == b[i].name) || a[i].data != b[i].data) return false;
    return true;
}

TEST(IconGroup, NewImagesReplaceTheGroup) {
    std::vector<pe::ResourceItem> items = stubIcons();
    const Status status = replaceIconGroup(items, 1000, icoFile(6 + 32 + 8, 8));
    ASSERT_TRUE(status.ok()) << status.message();
    ASSERT_EQ(items.size(), 3u);
    // A group entry is 2 bytes shorter than one in an .ico file: a 2-byte id stands in place of
    // the 4-byte offset.
    EXPECT_EQ(items[2].data.size(), 6u + 2 * 14) << "the group lists the two new images";
    EXPECT_EQ(items[0].data, Bytes({0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47}));
    EXPECT_EQ(items[1].data, Bytes({0x48, 0x49, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F}));
}

TEST(IconGroup, AnImageOutsideTheFileLeavesTheStubsIconsAsTheyWere) {
    // The second image in turn ends one byte late (46 + 9 = 55 of 54), starts beyond the file, and
    // is empty. The first is valid each time, so replacing images while still reading them would
    // show up as changed items.
    for (const Bytes& ico : {icoFile(6 + 32 + 8, 9), icoFile(1000, 8), icoFile(6 + 32 + 8, 0)}) {
        std::vector<pe::ResourceItem> items = stubIcons();
        const Status status = replaceIconGroup(items, 1000, ico);
        EXPECT_FALSE(status.ok());
        EXPECT_EQ(status.message(), "has image 1 outside the file");
        EXPECT_TRUE(sameItems(items, stubIcons())) << "the stub's group and images are untouched";
    }
}

}  // namespace
