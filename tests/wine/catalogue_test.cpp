// The stub's resources as compiled from stub/resources/stub.rc into this program:
// the message catalogue through LoadStringA, the progress dialog template
// and the icon group, read back from the module (language 1033).
#include <windows.h>

#include <gtest/gtest.h>

#include "messages.h"
#include "InstallerFacts.h"
#include "stub_ids.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

namespace {

const WORD english = MAKELANGID(LANG_ENGLISH, SUBLANG_ENGLISH_US);

// This program's own module, into which the resources are linked.
HINSTANCE self() { return GetModuleHandleA(nullptr); }

struct CatalogueText {
    UINT id;
    const char* text;
};

#define CATALOGUE_TEXT(id, text) {id, text},
// QUENDRA_MESSAGES applies the macro to each message, so the expected texts come from the shared
// list and are not repeated here.
const CatalogueText catalogue[] = {QUENDRA_MESSAGES(CATALOGUE_TEXT)};
#undef CATALOGUE_TEXT

// The text of `id` as stored in its 1033 string block, or nothing.
bool storedText(UINT id, std::wstring& text) {
    // String resources are stored in blocks of 16, numbered from 1: id 27 is in block 27 / 16 + 1
    // = 2, at place 27 % 16 = 11.
    HRSRC block = FindResourceExA(self(), RT_STRING, MAKEINTRESOURCEA(id / 16 + 1), english);
    if (!block) return false;
    const WORD* entry = static_cast<const WORD*>(LockResource(LoadResource(self(), block)));
    // An entry is a length word and that many UTF-16 units, with no NUL. An unused place is a lone
    // zero word, so the same step passes over it.
    for (UINT i = 0; i < id % 16; ++i) entry += 1 + *entry;
    // A length of 0 marks an id without text inside a block that exists because of its neighbours.
    if (*entry == 0) return false;
    text.assign(reinterpret_cast<const wchar_t*>(entry + 1), *entry);
    return true;
}

TEST(Catalogue, EveryIdLoadsItsTextThroughLoadStringA) {
    for (const CatalogueText& expected : catalogue) {
        SCOPED_TRACE(expected.id);
        char text[1024];
        // Filling the buffer first means the text compares equal only if LoadStringA wrote the NUL
        // as well.
        std::memset(text, 'x', sizeof text);
        const int length = LoadStringA(self(), expected.id, text, sizeof text);
        EXPECT_EQ(length, static_cast<int>(std::strlen(expected.text)));
        EXPECT_STREQ(text, expected.text);
    }
}

TEST(Catalogue, TextsAreStoredUnderLanguage1033) {
    for (const CatalogueText& expected : catalogue) {
        SCOPED_TRACE(expected.id);
        std::wstring stored;
        ASSERT_TRUE(storedText(expected.id, stored));
        // Widens character by character, which is right for ASCII texts.
        EXPECT_EQ(stored, std::wstring(expected.text, expected.text + std::strlen(expected.text)));
    }
}

TEST(Catalogue, UnusedIdsAreAbsent) {
    // Both ways to be absent end in false: a block that does not exist, and an empty place in one
    // that does. Ids 0 and 11 belong to block 1, the others to block 2.
    for (UINT id : {0u, 11u, 17u, 20u, 27u}) {
        SCOPED_TRACE(id);
        char text[1024] = "unchanged";
        EXPECT_EQ(LoadStringA(self(), id, text, sizeof text), 0);
        std::wstring stored;
        EXPECT_FALSE(storedText(id, stored));
    }
}

// The blocks are named by number, so `name` holds the number itself and not an address; it must
// not be read as a string. Returning TRUE keeps the enumeration going.
BOOL CALLBACK collectStringBlock(HMODULE, LPCSTR, LPSTR name, LONG_PTR blocks) {
    reinterpret_cast<std::vector<UINT>*>(blocks)->push_back(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(name)));
    return TRUE;
}

// Every text of the module's string table, whatever its id, fits the
// 1024-byte buffers that receive them; the longest is 66 characters.
TEST(Catalogue, EveryStoredTextFitsItsBuffer) {
    std::vector<UINT> blocks;
    ASSERT_TRUE(EnumResourceNamesA(self(), RT_STRING, collectStringBlock, reinterpret_cast<LONG_PTR>(&blocks)));
    ASSERT_FALSE(blocks.empty());
    size_t longest = 0, texts = 0;
    for (UINT block : blocks) {
        // The reverse of storedText's division: block 2 covers ids 16 to 31.
        for (UINT id = (block - 1) * 16; id < block * 16; ++id) {
            std::wstring stored;
            if (!storedText(id, stored)) continue;
            ++texts;
            SCOPED_TRACE(id);
            // Strictly less, to leave a place for the NUL.
            EXPECT_LT(stored.size(), 1024u);
            longest = std::max(longest, stored.size());
        }
    }
    // The tests above look up only known ids; this count also catches a text in the string table
    // that the catalogue does not list.
    EXPECT_EQ(texts, std::size(catalogue));
    EXPECT_EQ(longest, 66u);
}

// ---- the dialog template ------------------------------------------------------

// Reads a DLGTEMPLATEEX word by word.
class TemplateReader {
public:
    // The reader has no end to check against, so callers must read the fields in the template's
    // order and take no more than it holds.
    explicit TemplateReader(const BYTE* bytes) : start_(bytes), at_(bytes) {}
    WORD word() {
        WORD value;
        // Copied rather than read through a WORD pointer, so the position needs no particular
        // alignment.
        std::memcpy(&value, at_, sizeof value);
        at_ += sizeof value;
        return value;
    }
    DWORD dword() {
        // The low word is stored first, and is read in a statement of its own because the order in
        // which a call's arguments are evaluated is not fixed.
        const WORD low = word();
        return MAKELONG(low, word());
    }
    short coordinate() { return static_cast<short>(word()); }
    BYTE byte() { return *at_++; }
    // sz_Or_Ord: 0 (none), 0xFFFF and an ordinal, or a UTF-16 string.
    std::string nameOrOrdinal() {
        // An empty name uses up just this one word: the loop below then ends at once.
        const WORD first = word();
        // An ordinal is given as text, so that 0xFFFF followed by 130 becomes "#130", the
        // predefined class of static controls.
        if (first == 0xFFFF) return "#" + std::to_string(word());
        std::string text;
        // Keeps the low byte of each unit, enough for the ASCII names compared here.
        for (WORD c = first; c != 0; c = word()) text += static_cast<char>(c);
        return text;
    }
    // Counts from the template's start: offset 58 moves on to 60, and 60 stays.
    void alignToDword() {
        while ((at_ - start_) % 4) ++at_;
    }

private:
    const BYTE* start_;
    const BYTE* at_;
};

struct Control {
    DWORD id;
    std::string className;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    std::string text;
    // Lets EXPECT_EQ compare whole lists of controls; PrintTo makes a failure readable.
    bool operator==(const Control& o) const {
        return id == o.id && className == o.className && style == o.style && exStyle == o.exStyle &&
               x == o.x && y == o.y && cx == o.cx && cy == o.cy && text == o.text;
    }
};

void PrintTo(const Control& c, std::ostream* out) {
    *out << "{" << c.id << ", " << c.className << ", 0x" << std::hex << c.style << std::dec << ", "
         << c.x << "," << c.y << "," << c.cx << "," << c.cy << ", \"" << c.text << "\"}";
}

class DialogTemplate : public ::testing::Test {
protected:
    void SetUp() override {
        HRSRC resource = FindResourceExA(self(), RT_DIALOG, MAKEINTRESOURCEA(QUENDRA_DIALOG_ID), english);
        ASSERT_NE(resource, nullptr);
        // The memory belongs to the loaded module and stays valid as long as it does, so there is
        // nothing to free.
        bytes_ = static_cast<const BYTE*>(LockResource(LoadResource(self(), resource)));
        ASSERT_NE(bytes_, nullptr);
    }
    const BYTE* bytes_ = nullptr;
};

TEST_F(DialogTemplate, HeaderStyleSizeAndFont) {
    TemplateReader reader(bytes_);
    EXPECT_EQ(reader.word(), 1);       // dlgVer
    EXPECT_EQ(reader.word(), 0xFFFF);  // signature: DLGTEMPLATEEX
    reader.dword();                    // helpID
    EXPECT_EQ(reader.dword(), 0u);     // exStyle
    // Includes DS_SETFONT (0x40), the bit that says the font fields read at the end are present.
    EXPECT_EQ(reader.dword(), 0x80CA08C2u);
    EXPECT_EQ(reader.word(), 5);  // controls
    EXPECT_EQ(reader.coordinate(), 0);
    EXPECT_EQ(reader.coordinate(), 0);
    EXPECT_EQ(reader.coordinate(), 248);
    EXPECT_EQ(reader.coordinate(), 89);
    EXPECT_EQ(reader.nameOrOrdinal(), "");  // menu
    EXPECT_EQ(reader.nameOrOrdinal(), "");  // window class
    EXPECT_EQ(reader.nameOrOrdinal(), "");  // caption
    EXPECT_EQ(reader.word(), 8);            // point size
    reader.word();                          // weight
    reader.byte();                          // italic
    reader.byte();                          // character set
    EXPECT_EQ(reader.nameOrOrdinal(), "Tahoma");
}

TEST_F(DialogTemplate, FiveControlsInTemplateOrder) {
    TemplateReader reader(bytes_);
    // Version, signature and the two halves of helpID; the two double words after them are the
    // extended style and the style.
    for (int i = 0; i < 4; ++i) reader.word();
    reader.dword();
    reader.dword();
    const WORD count = reader.word();
    for (int i = 0; i < 4; ++i) reader.coordinate();
    for (int i = 0; i < 3; ++i) reader.nameOrOrdinal();
    for (int i = 0; i < 2; ++i) reader.word();
    reader.nameOrOrdinal();  // font face

    std::vector<Control> controls;
    for (WORD i = 0; i < count; ++i) {
        // Each control starts on a 4-byte boundary, but the strings and extra data before it can
        // end between two. Without this step the fields after it would be read shifted.
        reader.alignToDword();
        Control c{};
        reader.dword();  // helpID
        c.exStyle = reader.dword();
        c.style = reader.dword();
        c.x = reader.coordinate();
        c.y = reader.coordinate();
        c.cx = reader.coordinate();
        c.cy = reader.coordinate();
        c.id = reader.dword();
        // Class names are case-insensitive; the resource compiler stores them in capitals.
        c.className = reader.nameOrOrdinal();
        for (char& ch : c.className) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        c.text = reader.nameOrOrdinal();
        // The size in bytes of the creation data that follows; it has to be passed over to reach
        // the next control.
        const WORD extra = reader.word();
        for (WORD b = 0; b < extra; ++b) reader.byte();
        controls.push_back(c);
    }
    const std::vector<Control> expected = {
        {QUENDRA_FILE_BAR, "msctls_progress32", 0x50000001, 0, 7, 52, 234, 10, "Progress1"},
        {QUENDRA_FILE_PERCENT_LABEL, "#130", 0x50020001, 0, 84, 67, 78, 8, "100%"},
        {QUENDRA_STATUS_LINE, "#130", 0x50020000, 0, 7, 6, 189, 17, ""},
        {QUENDRA_STEP_BAR, "msctls_progress32", 0x50000001, 0, 7, 26, 234, 10, "Progress1"},
        {QUENDRA_STEP_PERCENT_LABEL, "#130", 0x50020001, 0, 84, 40, 78, 8, ""},
    };
    EXPECT_EQ(controls, expected);
}

// ---- the icon group -------------------------------------------------------------

#pragma pack(push, 2)
struct GroupIconEntry {
    // These fields take 14 bytes as stored. Default alignment would pad the structure to 16, and
    // the second entry would be read 2 bytes too late.
    BYTE width, height, colourCount, reserved;
    WORD planes, bitCount;
    DWORD bytesInResource;
    WORD id;
};
#pragma pack(pop)

TEST(IconGroup, HoldsA16And32PixelImageOf256Colours) {
    HRSRC group = FindResourceExA(self(), RT_GROUP_ICON, MAKEINTRESOURCEA(QUENDRA_ICON_ID), english);
    ASSERT_NE(group, nullptr);
    const BYTE* bytes = static_cast<const BYTE*>(LockResource(LoadResource(self(), group)));
    WORD header[3];
    std::memcpy(header, bytes, sizeof header);
    EXPECT_EQ(header[0], 0);  // reserved
    EXPECT_EQ(header[1], 1);  // icons
    // Fatal, unlike the checks before it, because the loop below trusts this count to walk the
    // entries.
    ASSERT_EQ(header[2], 2);
    std::vector<int> sizes;
    for (int i = 0; i < header[2]; ++i) {
        GroupIconEntry entry;
        // Entries follow the 6-byte header directly: the first is at offset 6, the second at 20.
        std::memcpy(&entry, bytes + sizeof header + i * sizeof entry, sizeof entry);
        SCOPED_TRACE(entry.width);
        EXPECT_EQ(entry.width, entry.height);
        EXPECT_EQ(entry.colourCount, 0);  // 256 colours
        EXPECT_EQ(entry.bitCount, 8);
        // The group only describes its images; the pixels are in a separate RT_ICON resource that
        // the entry names by id.
        HRSRC image = FindResourceExA(self(), RT_ICON, MAKEINTRESOURCEA(entry.id), english);
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(SizeofResource(self(), image), entry.bytesInResource);
        sizes.push_back(entry.width);
    }
    // The order of the images within the group does not matter to the test.
    std::sort(sizes.begin(), sizes.end());
    EXPECT_EQ(sizes, (std::vector<int>{16, 32}));
}

TEST(IconGroup, LoadsAsAnIcon) {
    // A shared icon, which the system owns: not to be destroyed.
    EXPECT_NE(LoadIconA(self(), MAKEINTRESOURCEA(QUENDRA_ICON_ID)), nullptr);
}

}  // namespace
