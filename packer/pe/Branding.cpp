/*
 * Edits a list of executable resources so that it carries a given icon, version information and
 * manifest. applyBranding takes these parts in that order and returns at the first failure,
 * leaving the edits of earlier parts in the list. Icons are cut out of an .ico file and tied
 * together by a new group resource; version information is built from the innermost blocks
 * outwards, since a parent stores its children's bytes. Manifests are handled as plain text: tags
 * are searched in a copy with comments blanked out, and the positions found there are used to edit
 * the original.
 */
#include "Branding.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>

#include "PackageFormat.h"
#include "Utf8.h"
#include "InstallerFacts.h"

namespace {

constexpr uint32_t iconDirectorySize = 6;
constexpr uint32_t iconFileEntrySize = 16;
constexpr uint32_t iconGroupEntrySize = 14;
constexpr uint32_t iconEntrySharedSize = 12;  // what a group entry copies of a file entry
constexpr uint16_t englishUs = 1033;
constexpr uint16_t unicodeCodePage = 1200;
constexpr size_t maximumBlockLength = 0xFFFF;

bool isItem(const pe::ResourceItem& item, uint16_t type, uint16_t name) {
    return item.type == pe::ResourceKey::ofNumber(type) && item.name == pe::ResourceKey::ofNumber(name);
}

pe::ResourceItem numberedItem(uint16_t type, uint16_t name, uint16_t language, Bytes data) {
    pe::ResourceItem item;
    item.type = pe::ResourceKey::ofNumber(type);
    item.name = pe::ResourceKey::ofNumber(name);
    item.language = language;
    item.data = std::move(data);
    return item;
}

// The icon ids that a group resource lists.
std::set<uint16_t> listedIcons(const Bytes& group) {
    std::set<uint16_t> ids;
    if (group.size() < iconDirectorySize) return ids;
    const uint32_t count = get16(&group[4]);
    // Entries follow the 6-byte directory, 14 bytes each, with the icon id in the last two: entry
    // 1 starts at 20 and its id is at 32. The count comes from the resource itself, so a group
    // shorter than it claims yields just its whole entries.
    for (uint32_t i = 0; i < count; ++i) {
        const size_t at = iconDirectorySize + i * iconGroupEntrySize;
        if (at + iconGroupEntrySize > group.size()) break;
        ids.insert(get16(&group[at + 12]));
    }
    return ids;
}

// Removes the group and its icons; returns the group's language.
uint16_t removeIconGroup(std::vector<pe::ResourceItem>& items, uint16_t groupId) {
    // Ids are collected in a first pass because an icon may stand before its group in the list.
    // When the group exists in several languages, the icons of all of them go and the last one's
    // language is returned; without a group nothing is removed and the result is US English.
    uint16_t language = englishUs;
    std::set<uint16_t> icons;
    for (const pe::ResourceItem& item : items) {
        if (!isItem(item, resourceTypeGroupIcon, groupId)) continue;
        language = item.language;
        const std::set<uint16_t> listed = listedIcons(item.data);
        icons.insert(listed.begin(), listed.end());
    }
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const pe::ResourceItem& item) {
                                   if (isItem(item, resourceTypeGroupIcon, groupId)) return true;
                                   return item.type == pe::ResourceKey::ofNumber(resourceTypeIcon) &&
                                          item.name.isNumber && icons.count(item.name.number) != 0;
                               }),
                items.end());
    return language;
}

// An image of an .ico file: its directory entry up to the file offset, which
// a group entry shares, and its bytes.
struct IconImage {
    Bytes header;
    Bytes data;
};

uint16_t freeIconId(const std::vector<pe::ResourceItem>& items, uint16_t after) {
    // The search goes upwards from `after` + 1. With icons 1 and 3 in use, 0 gives 2, and 2 then
    // gives 4. The caller must add each icon to the list or pass the last id on, or the same id
    // comes back.
    for (uint16_t id = static_cast<uint16_t>(after + 1);; ++id) {
        bool used = false;
        for (const pe::ResourceItem& item : items)
            used = used || isItem(item, resourceTypeIcon, id);
        if (!used) return id;
    }
}

// Well-formed UTF-8 to UTF-16 code units; false on anything else (an
// overlong form, whose C0 80 would put a NUL inside a value, a surrogate).
bool utf16(const std::string& utf8, std::u16string& out) {
    out.clear();
    // The loop has no step of its own: decodeUtf8 moves `at` past the character it read.
    for (size_t at = 0; at < utf8.size();) {
        uint32_t code = 0;
        if (!decodeUtf8(utf8, at, code)) return false;
        if (code >= 0x10000) {
            // Characters above 0xFFFF take two units, each carrying ten bits of what remains after
            // subtracting 0x10000. U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
            code -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (code >> 10));
            out += static_cast<char16_t>(0xDC00 + (code & 0x3FF));
        } else {
            out += static_cast<char16_t>(code);
        }
    }
    return true;
}

void appendText(Bytes& out, const std::u16string& text) {
    for (char16_t c : text) append16(out, static_cast<uint16_t>(c));
    // The terminating zero is part of the text, so n units take 2n + 2 bytes.
    append16(out, 0);
}

// Alignment is counted from the start of `out`, not of the final resource. It holds there because
// versionBlock places each child at a multiple of 4 within its parent.
void padTo32(Bytes& out) {
    while (out.size() % 4 != 0) out.push_back(0);
}

// One version-information block: its header, key, value and children.
// Fails when the block or its value is longer than the 16-bit length fields
// hold.
bool versionBlock(const std::u16string& key, uint16_t type, const Bytes& value, size_t valueLength,
                  const std::vector<Bytes>& children, Bytes& out) {
    out.clear();
    // The lengths are known only once the children are in, so zeros hold their place. Example: key
    // "FileVersion" with value "1.2" has a 6-byte header and a 24-byte key, padded from 30 to 32,
    // then 8 bytes of value, so wLength is 40 and wValueLength is 4.
    append16(out, 0);  // wLength, set below
    append16(out, 0);  // wValueLength, set below
    append16(out, type);
    appendText(out, key);
    padTo32(out);
    out.insert(out.end(), value.begin(), value.end());
    // Padding goes before a child, never after the last one, so a block's own length leaves out
    // the gap that follows it in its parent.
    for (const Bytes& child : children) {
        padTo32(out);
        out.insert(out.end(), child.begin(), child.end());
    }
    // Checked before the casts below, which would otherwise cut the lengths to 16 bits. On failure
    // `out` keeps the built bytes with both lengths still zero.
    if (out.size() > maximumBlockLength || valueLength > maximumBlockLength) return false;
    put16(&out[0], static_cast<uint16_t>(out.size()));
    // The unit is the caller's choice: text values pass UTF-16 units including the terminator,
    // binary values pass bytes.
    put16(&out[2], static_cast<uint16_t>(valueLength));
    return true;
}

std::string tooLong(const std::string& what) {
    return what + " too long for version information, whose blocks hold at most " +
           std::to_string(maximumBlockLength) + " bytes";
}

// "1.2.3.4" (up to four numbers below 65536) as the two 32-bit halves.
bool parseVersion(const std::string& text, uint32_t& high, uint32_t& low) {
    uint32_t parts[4] = {0, 0, 0, 0};
    size_t start = 0;
    for (int i = 0; i < 4; ++i) {
        const size_t dot = text.find('.', start);
        const std::string part = text.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
        char* end = nullptr;
        const unsigned long value = std::strtoul(part.c_str(), &end, 10);
        // strtoul gives 0 when it finds no digits, so an empty part, as in "1..2", needs its own
        // test; the check of `end` refuses trailing characters such as in "3beta".
        if (part.empty() || *end != '\0' || value > 65535) return false;
        parts[i] = static_cast<uint32_t>(value);
        if (dot == std::string::npos) {
            // The outputs are written only here, so a text that is refused leaves the caller's
            // values as they were.
            high = parts[0] << 16 | parts[1];
            low = parts[2] << 16 | parts[3];
            return true;
        }
        start = dot + 1;
    }
    // Reached when a dot still follows the fourth number, that is, with more than four parts.
    return false;
}

Bytes fixedFileInfo(uint32_t fileHigh, uint32_t fileLow, uint32_t productHigh, uint32_t productLow) {
    // The values are the fields of VS_FIXEDFILEINFO in their order, so none may be moved or left
    // out: 13 of 4 bytes, 52 bytes in all.
    Bytes out;
    for (uint32_t value : {0xFEEF04BDu, 0x00010000u, fileHigh, fileLow, productHigh, productLow, 0x3Fu, 0u,
                           0x00040004u /* VOS_NT_WINDOWS32 */, 1u /* VFT_APP */, 0u, 0u, 0u})
        append32(out, value);
    return out;
}

// The text with every comment blanked out, so that a search skips them.
std::string withoutComments(const std::string& text) {
    // Comments become spaces instead of being cut out, so the result has the same length and a
    // position in it is also valid in the original text. declareUtf8CodePage relies on this.
    std::string out = text;
    for (size_t start = out.find("<!--"); start != std::string::npos; start = out.find("<!--", start)) {
        // The search starts after the four opening characters, so their dashes cannot count as
        // part of the end mark. A comment that is never closed is blanked to the end of the text.
        const size_t end = out.find("-->", start + 4);
        const size_t stop = end == std::string::npos ? out.size() : end + 3;
        std::fill(out.begin() + static_cast<long>(start), out.begin() + static_cast<long>(stop), ' ');
        start = stop;
    }
    return out;
}

bool isNameCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
           c == '.';
}

// Where the tag "<localName" or "</localName" (any namespace prefix) starts
// at or after `from`, or npos.
size_t findTag(const std::string& text, const std::string& localName, bool endTag, size_t from = 0) {
    const std::string opening = endTag ? "</" : "<";
    for (size_t at = text.find(opening, from); at != std::string::npos; at = text.find(opening, at + 1)) {
        size_t name = at + opening.size();
        // The name is taken up to the first character that cannot belong to it, colon included. In
        // "<asmv3:windowsSettings>" it first spans both halves, then starts after the colon.
        size_t end = name;
        while (end < text.size() && (isNameCharacter(text[end]) || text[end] == ':')) ++end;
        const size_t colon = text.rfind(':', end);
        // The backward search may hit a colon from earlier in the text, so it counts only when it
        // lies within this name.
        if (colon != std::string::npos && colon >= name && colon < end) name = colon + 1;
        // The whole name is compared, so "assembly" does not match "<assemblyIdentity". A search
        // for start tags also passes over end tags, since '/' is no name character and their name
        // comes out empty.
        if (text.compare(name, end - name, localName) == 0) return at;
    }
    return std::string::npos;
}

// The element names its own namespace, so it keeps its meaning whatever prefix or default
// namespace surrounds it.
const char* const utf8CodePageElement =
    "<activeCodePage xmlns=\"http://schemas.microsoft.com/SMI/2019/WindowsSettings\">UTF-8</activeCodePage>";

// The separate end tag is needed: declareUtf8CodePage inserts its elements before it and fails
// without one.
const char* const emptyManifest =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\n</assembly>\n";

// The stub's own manifest and its language, or an empty one.
Bytes stubManifest(const std::vector<pe::ResourceItem>& items, uint16_t& language) {
    // `language` is set only when a manifest is found; otherwise the caller's value stands.
    for (const pe::ResourceItem& item : items) {
        if (!isItem(item, resourceTypeManifest, QUENDRA_MANIFEST_ID)) continue;
        language = item.language;
        return item.data;
    }
    return Bytes(emptyManifest, emptyManifest + std::strlen(emptyManifest));
}

}  // namespace

// A NUL inside the value would end the compared text early.
bool namesUtf8(const std::string& activeCodePage) {
    return activeCodePage.find('\0') == std::string::npos && equalIgnoringAsciiCase(activeCodePage.c_str(), "UTF-8");
}

std::string activeCodePageOf(const Bytes& manifest) {
    const std::string text = withoutComments(std::string(manifest.begin(), manifest.end()));
    const size_t tag = findTag(text, "activeCodePage", false);
    if (tag == std::string::npos) return "";
    const size_t start = text.find('>', tag);
    // A self-closing element has no value. The character before '>' always exists, since the tag
    // starts earlier.
    if (start == std::string::npos || text[start - 1] == '/') return "";
    const size_t end = text.find('<', start);
    std::string value = text.substr(start + 1, end == std::string::npos ? std::string::npos : end - start - 1);
    // White space around the value is dropped, so a setting on a line of its own reads like an
    // inline one. A value of nothing but white space counts as none.
    const size_t first = value.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return "";
    return value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
}

Status declareUtf8CodePage(Bytes& manifest) {
    // A setting that is already there decides the outcome: UTF-8 leaves the manifest untouched,
    // anything else is a conflict and is not overwritten.
    const std::string value = activeCodePageOf(manifest);
    if (!value.empty()) {
        if (namesUtf8(value)) return Status::success();
        return Status::failure("declares activeCodePage '" + value +
                               "', which conflicts with --codepage utf-8 (that needs UTF-8 there, or none)");
    }
    std::string text(manifest.begin(), manifest.end());
    const std::string searched = withoutComments(text);
    const size_t settings = findTag(searched, "windowsSettings", false);
    const size_t settingsEnd = settings == std::string::npos ? settings : searched.find('>', settings);
    // The element goes right after the start tag. A self-closing windowsSettings has no inside to
    // insert into and takes the other branch.
    if (settingsEnd != std::string::npos && searched[settingsEnd - 1] != '/') {
        text.insert(settingsEnd + 1, std::string("\n      ") + utf8CodePageElement);
    } else {
        size_t end = std::string::npos;
        // Each hit replaces the one before, so the insertion point is the last assembly end tag,
        // the one that closes the root element.
        for (size_t at = findTag(searched, "assembly", true); at != std::string::npos;
             at = findTag(searched, "assembly", true, at + 1))
            end = at;
        if (end == std::string::npos) return Status::failure("has no </assembly> end tag");
        text.insert(end, std::string("  <application xmlns=\"urn:schemas-microsoft-com:asm.v3\">\n    "
                                     "<windowsSettings>\n      ") +
                             utf8CodePageElement + "\n    </windowsSettings>\n  </application>\n");
    }
    // The manifest changes only here, so a failure leaves it as it was.
    manifest.assign(text.begin(), text.end());
    return Status::success();
}

Status replaceIconGroup(std::vector<pe::ResourceItem>& items, uint16_t groupId, const Bytes& icoFile) {
    ByteView file(icoFile);
    uint16_t reserved = 1, kind = 0, count = 0;
    // An .ico file starts with three 16-bit values: 0, 1 for icons, and the number of images.
    if (!file.read16(0, reserved) || !file.read16(2, kind) || !file.read16(4, count) || reserved != 0 || kind != 1)
        return Status::failure("is not an icon file (.ico)");
    if (count == 0) return Status::failure("holds no images");
    // Every image is read before the stub's own icon group is touched.
    std::vector<IconImage> images;
    for (uint32_t i = 0; i < count; ++i) {
        // Entries of 16 bytes follow the 6-byte header, so image 1 has its entry at 22, its size
        // at 30 and its offset at 34. A successful read of the offset, the entry's last field,
        // also shows that the 12 bytes copied below lie within the file.
        const uint64_t entry = iconDirectorySize + uint64_t{i} * iconFileEntrySize;
        uint32_t size = 0, offset = 0;
        if (!file.read32(entry + 8, size) || !file.read32(entry + 12, offset) || !file.contains(offset, size) ||
            size == 0)
            return Status::failure("has image " + std::to_string(i) + " outside the file");
        images.push_back({Bytes(icoFile.begin() + static_cast<long>(entry),
                                icoFile.begin() + static_cast<long>(entry) + iconEntrySharedSize),
                          Bytes(icoFile.begin() + offset, icoFile.begin() + offset + size)});
    }
    // Removal comes before the ids are chosen, so the ids of the old icons can be used again. The
    // new icons and group take over the old group's language.
    const uint16_t language = removeIconGroup(items, groupId);
    Bytes group;
    append16(group, 0);
    append16(group, 1);
    append16(group, count);
    uint16_t id = 0;
    for (IconImage& image : images) {
        id = freeIconId(items, id);
        // A group entry is the first 12 bytes of the file entry followed by a 2-byte icon id in
        // place of the 4-byte file offset, 14 bytes in all.
        group.insert(group.end(), image.header.begin(), image.header.end());
        append16(group, id);
        items.push_back(numberedItem(resourceTypeIcon, id, language, std::move(image.data)));
    }
    items.push_back(numberedItem(resourceTypeGroupIcon, groupId, language, group));
    return Status::success();
}

Status makeVersionInfo(const std::vector<std::string>& strings, Bytes& resource) {
    uint32_t fileHigh = 0, fileLow = 0, productHigh = 0, productLow = 0;
    std::vector<Bytes> entries;
    for (const std::string& pair : strings) {
        // The split is at the first '=', so a value may itself contain one.
        const size_t equals = pair.find('=');
        const std::string key = pair.substr(0, equals), value = pair.substr(equals + 1);
        std::u16string wideKey, wideValue;
        if (!utf16(key, wideKey) || !utf16(value, wideValue))
            return Status::failure("--version-info " + key + ": not valid UTF-8");
        // The result is ignored on purpose of form: a text such as "1.2 beta" is still stored as a
        // string, while the numeric version stays 0.
        if (key == "FileVersion") parseVersion(value, fileHigh, fileLow);
        if (key == "ProductVersion") parseVersion(value, productHigh, productLow);
        Bytes text;
        appendText(text, wideValue);
        entries.emplace_back();
        // The value's length is given in UTF-16 units, with 1 for the terminating zero.
        if (!versionBlock(wideKey, 1, text, wideValue.size() + 1, {}, entries.back()))
            return Status::failure(tooLong("--version-info " + key + ": the value is"));
    }
    Bytes table, stringInfo;
    // The key is the language and code page in hexadecimal, 0409 for 1033 and 04b0 for 1200. It
    // must agree with the Translation value below. Values that fit one by one can still exceed the
    // limit together, so each enclosing block is checked again.
    if (!versionBlock(u"040904b0", 1, {}, 0, entries, table) ||
        !versionBlock(u"StringFileInfo", 1, {}, 0, {table}, stringInfo))
        return Status::failure(tooLong("--version-info: the values together are"));
    Bytes translation;
    append16(translation, englishUs);
    append16(translation, unicodeCodePage);
    Bytes var, varInfo;
    // The results need no check: keys and values here have a small fixed size.
    versionBlock(u"Translation", 0, translation, translation.size(), {}, var);
    versionBlock(u"VarFileInfo", 1, {}, 0, {var}, varInfo);
    const Bytes fixed = fixedFileInfo(fileHigh, fileLow, productHigh, productLow);
    if (!versionBlock(u"VS_VERSION_INFO", 0, fixed, fixed.size(), {stringInfo, varInfo}, resource))
        return Status::failure(tooLong("--version-info: the values together are"));
    return Status::success();
}

Status checkManifest(const Bytes& manifest) {
    const std::string text(manifest.begin(), manifest.end());
    // This is a text search and no parse, so it does not show that the XML is well formed.
    if (text.find("<assembly") == std::string::npos)
        return Status::failure("is not an application manifest (no <assembly> element)");
    return Status::success();
}

Status applyBranding(std::vector<pe::ResourceItem>& items, const Branding& branding) {
    if (!branding.icon.empty()) {
        Status status = replaceIconGroup(items, QUENDRA_ICON_ID, branding.icon);
        if (!status) return status;
    }
    if (!branding.versionInfo.empty()) {
        Bytes resource;
        Status status = makeVersionInfo(branding.versionInfo, resource);
        if (!status) return status;
        // Version resources of every name and language go, so that the new one is the only one
        // left.
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [](const pe::ResourceItem& item) {
                                       return item.type == pe::ResourceKey::ofNumber(resourceTypeVersion);
                                   }),
                    items.end());
        items.push_back(numberedItem(resourceTypeVersion, 1, englishUs, resource));
    }
    // A copy, because the code page may have to be added and `branding` is const. A manifest that
    // was given is stored as US English; one taken from the stub keeps its language.
    Bytes manifest = branding.manifest;
    uint16_t manifestLanguage = englishUs;
    if (branding.utf8CodePage) {
        // The stub's manifest must be read before the removal below. It serves only when none was
        // given.
        if (manifest.empty()) manifest = stubManifest(items, manifestLanguage);
        Status status = declareUtf8CodePage(manifest);
        if (!status) return status;
    }
    // Still empty when neither a manifest nor the code page was asked for; the stub's manifest
    // then stays as it is.
    if (!manifest.empty()) {
        items.erase(std::remove_if(items.begin(), items.end(),
                                   [](const pe::ResourceItem& item) {
                                       return item.type == pe::ResourceKey::ofNumber(resourceTypeManifest) &&
                                              item.name == pe::ResourceKey::ofNumber(QUENDRA_MANIFEST_ID);
                                   }),
                    items.end());
        items.push_back(numberedItem(resourceTypeManifest, QUENDRA_MANIFEST_ID, manifestLanguage, manifest));
    }
    return Status::success();
}
