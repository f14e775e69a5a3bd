/*
 * Turns a PE image's resource directory into a flat list of items, and encodes such a list back
 * into section bytes. Reading goes through a window on the section to a recursive walk of type,
 * name and language tables, which fills one shared path and copies it into an item at each leaf.
 * Encoding sorts and groups the items, fixes every offset, and then writes the parts in the order
 * they were placed, so the two passes must change together. Table and name offsets count from the
 * section's start, while data entries hold image addresses (RVAs).
 */
#include "ResourceTree.h"

#include <algorithm>
#include <map>
#include <set>
#include <utility>

namespace pe {
namespace {

// In an entry's first field this bit marks the offset of a name; in its second, the offset of a
// further table.
constexpr uint32_t highBit = 0x80000000u;
constexpr uint32_t tableHeaderSize = 16;
constexpr uint32_t tableEntrySize = 8;
constexpr uint32_t dataEntrySize = 16;
// Levels count from 0: type, name, language. Entries at this level point at data, those above it
// at tables.
constexpr int languageLevel = 2;
// Bounds on what a reader keeps, whatever the file declares: far beyond any
// real program's resources, and at most some 20 MB of keys and items.
constexpr uint32_t mostEntries = 16384;
constexpr uint16_t longestName = 256;  // UTF-16 code units

// The bytes of one section of a file.
class SectionWindow : public ByteSource {
public:
    // A range that the file does not hold gives an empty window, so the first table read fails on
    // its bounds.
    SectionWindow(const ByteSource& file, uint64_t offset, uint64_t length)
        : file_(file), offset_(offset), length_(file.contains(offset, length) ? length : 0) {}

    uint64_t size() const override { return length_; }
    bool readAt(uint64_t offset, void* into, size_t length) const override {
        // The window's own bounds come first: an offset past the section could still lie inside
        // the file.
        return contains(offset, length) && file_.readAt(offset_ + offset, into, length);
    }

private:
    const ByteSource& file_;
    uint64_t offset_;
    uint64_t length_;
};

// Serves one walk: the visited tables, the entry count and the byte count add up over the whole
// directory and are not reset.
class TreeReader {
public:
    TreeReader(const ByteSource& file, const Image& image, const ByteSource& section, const ResourceFilter& load)
        : file_(file), image_(image), section_(section), load_(load) {}

    // Calls itself through readEntry, one level deeper each time. Each level overwrites its own
    // field of `path`, so siblings reuse the object.
    Status readTable(uint32_t offset, int level, ResourceItem& path,
                     std::vector<ResourceItem>& items) {
        // Depth is already limited by level. Refusing a second visit also stops entries that share
        // a subtable from multiplying the items.
        if (!visited_.insert(offset).second)
            return Status::failure("the resource directory loops (a table is reached twice)");
        uint16_t named = 0, numbered = 0;
        // The offset has its high bit clear, so adding 12 or 14 cannot wrap.
        if (!section_.read16(offset + 12, named) || !section_.read16(offset + 14, numbered))
            return Status::failure("a resource table lies outside the resource section");
        const uint32_t count = uint32_t{named} + numbered;
        // Once this holds, readEntry can read both fields of each entry without looking at the
        // results.
        if (!section_.contains(uint64_t{offset} + tableHeaderSize, uint64_t{count} * tableEntrySize))
            return Status::failure("the entries of a resource table run past the resource section");
        // A total over all tables, checked before this table's entries are followed.
        entries_ += count;
        if (entries_ > mostEntries)
            return Status::failure("the resource directory holds more than " + std::to_string(mostEntries) +
                                   " entries");
        for (uint32_t i = 0; i < count; ++i) {
            Status status = readEntry(offset + tableHeaderSize + i * tableEntrySize, level, path, items);
            if (!status) return status;
        }
        return Status::success();
    }

private:
    Status readKey(uint32_t value, ResourceKey& key) const {
        if ((value & highBit) == 0) {
            // An id is 16 bits wide; cutting a larger value down would turn it into another
            // resource's id.
            if (value > 0xFFFF) return Status::failure("a resource id does not fit 16 bits");
            key = ResourceKey::ofNumber(static_cast<uint16_t>(value));
            return Status::success();
        }
        // A name is a 16-bit count followed by that many UTF-16 units, with no terminator: 5 units
        // take 2 + 10 = 12 bytes.
        const uint32_t offset = value & ~highBit;
        uint16_t length = 0;
        if (!section_.read16(offset, length) || !section_.contains(uint64_t{offset} + 2, uint64_t{length} * 2))
            return Status::failure("a resource name lies outside the resource section");
        if (length > longestName)
            return Status::failure("a resource name is " + std::to_string(length) + " characters long, more than " +
                                   std::to_string(longestName));
        key = ResourceKey{};
        key.isNumber = false;
        for (uint32_t i = 0; i < length; ++i) {
            uint16_t unit = 0;
            // Cannot fail, since the whole name was checked against the section above.
            section_.read16(offset + 2 + i * 2, unit);
            key.text.push_back(static_cast<char16_t>(unit));
        }
        return Status::success();
    }

    Status readEntry(uint32_t at, int level, ResourceItem& path, std::vector<ResourceItem>& items) {
        uint32_t nameField = 0, target = 0;
        section_.read32(at, nameField);
        section_.read32(at + 4, target);
        ResourceKey key;
        Status status = readKey(nameField, key);
        if (!status) return status;
        const bool isTable = (target & highBit) != 0;
        if (level < languageLevel) {
            if (!isTable) return Status::failure("a resource type or name points at data, not a table");
            (level == 0 ? path.type : path.name) = key;
            // The deeper levels complete `path` before the next entry at this level replaces the
            // key just set.
            return readTable(target & ~highBit, level + 1, path, items);
        }
        if (isTable) return Status::failure("the resource directory is nested deeper than three levels");
        if (!key.isNumber) return Status::failure("a resource language is not a number");
        path.language = key.number;
        // The high bit is known to be clear here, so `target` is a plain section offset.
        return readData(target, path, items);
    }

    Status readData(uint32_t at, const ResourceItem& path, std::vector<ResourceItem>& items) {
        uint32_t rva = 0, size = 0, codePage = 0;
        // The last check covers the entry's fourth field too, which is not read: all 16 bytes must
        // be present.
        if (!section_.read32(at, rva) || !section_.read32(at + 4, size) ||
            !section_.read32(at + 8, codePage) || !section_.contains(at, dataEntrySize))
            return Status::failure("a resource data entry lies outside the resource section");
        uint32_t offset = 0;
        // The address is an RVA, so the data may lie in another section than the directory.
        if (!image_.fileOffsetOfRva(rva, size, offset))
            return Status::failure("the data of resource " + path.type.describe() + "/" +
                                   path.name.describe() + " lies outside the image's sections");
        // Counts items that the filter will skip as well. Entries may point at the same bytes: in
        // a 1000-byte file, two that share 600 bytes reach 1200 and are refused, which keeps the
        // loaded data within the file's size.
        copiedBytes_ += size;
        if (copiedBytes_ > file_.size())
            return Status::failure("resource data entries share more bytes than the file holds");
        ResourceItem item = path;
        item.codePage = codePage;
        item.dataOffset = offset;
        item.dataSize = size;
        // An item the filter turns down is still listed, with its offset and size but empty data.
        if ((!load_ || load_(item)) && !file_.readBytes(offset, size, item.data))
            return Status::failure("the data of resource " + path.type.describe() + "/" + path.name.describe() +
                                   " cannot be read");
        items.push_back(std::move(item));
        return Status::success();
    }

    const ByteSource& file_;
    const Image& image_;
    const ByteSource& section_;
    const ResourceFilter& load_;
    std::set<uint32_t> visited_;
    uint32_t entries_ = 0;
    uint64_t copiedBytes_ = 0;
};

// Lays out a resource section: the root table, the name tables of every
// type, the language tables of every name, then the data entries, the
// names (each once) and the data, 8-byte aligned.
class SectionEncoder {
public:
    // Sorting must come first, because grouping compares only neighbouring items.
    SectionEncoder(std::vector<ResourceItem> items, uint32_t sectionRva)
        : items_(std::move(items)), sectionRva_(sectionRva) {
        sortItems();
        groupItems();
    }

    // Can be called once, as it moves the output away. Each write appends, so a part lands on its
    // planned offset only if all before it have their planned size.
    Bytes encode() {
        const uint32_t end = placeEverything();
        out_.reserve(end);
        writeRootTable();
        writeNameTables();
        writeLanguageTables();
        writeDataEntries();
        out_.insert(out_.end(), names_.begin(), names_.end());
        writeData();
        // Fills up with zeros to the planned length, which may lie past the last item's data.
        out_.resize(end, 0);
        return std::move(out_);
    }

private:
    using Languages = std::vector<size_t>;  // indices into items_
    using Names = std::vector<Languages>;

    static uint32_t tableSize(size_t entries) {
        return tableHeaderSize + static_cast<uint32_t>(entries) * tableEntrySize;
    }

    // The PE format wants the entries of a table in this order, so that a lookup can search them
    // by halves.
    void sortItems() {
        std::sort(items_.begin(), items_.end(), [](const ResourceItem& a, const ResourceItem& b) {
            if (!(a.type == b.type)) return a.type < b.type;
            if (!(a.name == b.name)) return a.name < b.name;
            return a.language < b.language;
        });
    }

    // Builds type, name and language groups as indices into the sorted items. A new type also
    // starts a new name group: 3/1 and 14/1 share the name 1 but need separate tables.
    void groupItems() {
        for (size_t i = 0; i < items_.size(); ++i) {
            const bool newType = i == 0 || !(items_[i].type == items_[i - 1].type);
            if (newType) types_.emplace_back();
            if (newType || !(items_[i].name == items_[i - 1].name)) types_.back().emplace_back();
            types_.back().back().push_back(i);
        }
    }

    // Sets every offset; returns the section's length.
    uint32_t placeEverything() {
        // With one item and numeric keys, the root is at 0, the name table at 24, the language
        // table at 48, the data entry at 72 and the data at 88.
        uint32_t cursor = tableSize(types_.size());
        for (const Names& names : types_) {
            nameTableOffsets_.push_back(cursor);
            cursor += tableSize(names.size());
        }
        for (const Names& names : types_)
            for (const Languages& languages : names) {
                languageTableOffsets_.push_back(cursor);
                cursor += tableSize(languages.size());
            }
        dataEntriesOffset_ = cursor;
        cursor += dataEntrySize * static_cast<uint32_t>(items_.size());
        for (const ResourceItem& item : items_) {
            // `cursor` stays at the start of the names throughout this loop; placeName adds the
            // length gathered so far.
            placeName(item.type, cursor);
            placeName(item.name, cursor);
        }
        cursor = static_cast<uint32_t>(alignUp(cursor + names_.size(), 8));
        for (const ResourceItem& item : items_) {
            dataOffsets_.push_back(cursor);
            // Five bytes at 88 end at 93, so the next item starts at 96. An empty item takes no
            // room.
            cursor = static_cast<uint32_t>(alignUp(cursor + item.data.size(), 8));
        }
        return sectionLength(cursor);
    }

    // At least `dataEnd`, and long enough that the section holds every
    // item's data by the rule that the reader finds it with.
    uint32_t sectionLength(uint32_t dataEnd) const {
        Section section;
        section.virtualAddress = sectionRva_;
        section.rawSize = dataEnd;
        // Starts from a multiple of 8 and grows by 8, so the length stays aligned; each item is
        // tested with the length reached for those before it.
        for (size_t i = 0; i < items_.size(); ++i) {
            const uint32_t size = static_cast<uint32_t>(items_[i].data.size());
            while (!section.holdsFileData(sectionRva_ + dataOffsets_[i], size)) section.rawSize += 8;
        }
        return section.rawSize;
    }

    // A text used by several types or names is stored at its first use, and later uses share that
    // offset.
    void placeName(const ResourceKey& key, uint32_t namesStart) {
        if (key.isNumber || nameOffsets_.count(key.text)) return;
        nameOffsets_[key.text] = namesStart + static_cast<uint32_t>(names_.size());
        append16(names_, static_cast<uint16_t>(key.text.size()));
        for (char16_t unit : key.text) append16(names_, static_cast<uint16_t>(unit));
    }

    // Needs placeEverything to have run, since a named key is looked up among the placed names.
    uint32_t keyField(const ResourceKey& key) const {
        return key.isNumber ? uint32_t{key.number} : (nameOffsets_.at(key.text) | highBit);
    }

    // `keys` and `targets` run in parallel. Named keys must come first, as the sort leaves them,
    // because the header gives only the two counts.
    void writeTable(const std::vector<ResourceKey>& keys, const std::vector<uint32_t>& targets) {
        uint16_t named = 0;
        for (const ResourceKey& key : keys) named += key.isNumber ? 0 : 1;
        append32(out_, 0);  // characteristics
        append32(out_, 0);  // time stamp: none, for reproducible output
        append16(out_, 0);  // version
        append16(out_, 0);
        append16(out_, named);
        append16(out_, static_cast<uint16_t>(keys.size() - named));
        for (size_t i = 0; i < keys.size(); ++i) {
            append32(out_, keyField(keys[i]));
            append32(out_, targets[i]);
        }
    }

    void writeRootTable() {
        std::vector<ResourceKey> keys;
        std::vector<uint32_t> targets;
        for (size_t t = 0; t < types_.size(); ++t) {
            // Any item of the group would do, as all share the type; the first is at hand.
            keys.push_back(items_[types_[t].front().front()].type);
            targets.push_back(nameTableOffsets_[t] | highBit);
        }
        writeTable(keys, targets);
    }

    void writeNameTables() {
        // Runs on across types, because the language tables were placed in one sequence;
        // restarting it for each type would point at the first type's tables.
        size_t languageTable = 0;
        for (const Names& names : types_) {
            std::vector<ResourceKey> keys;
            std::vector<uint32_t> targets;
            for (const Languages& languages : names) {
                keys.push_back(items_[languages.front()].name);
                targets.push_back(languageTableOffsets_[languageTable++] | highBit);
            }
            writeTable(keys, targets);
        }
    }

    void writeLanguageTables() {
        for (const Names& names : types_)
            for (const Languages& languages : names) {
                std::vector<ResourceKey> keys;
                std::vector<uint32_t> targets;
                for (size_t i : languages) {
                    keys.push_back(ResourceKey::ofNumber(items_[i].language));
                    // Data entry i belongs to item i, so item 2 has its entry 32 bytes after the
                    // first. The clear high bit marks it as data.
                    targets.push_back(dataEntriesOffset_ + dataEntrySize * static_cast<uint32_t>(i));
                }
                writeTable(keys, targets);
            }
    }

    void writeDataEntries() {
        for (size_t i = 0; i < items_.size(); ++i) {
            // Ties the encoded bytes to `sectionRva`: at 0x5000, data at offset 0x58 is recorded
            // as 0x5058, and moving the section means encoding again.
            append32(out_, sectionRva_ + dataOffsets_[i]);
            append32(out_, static_cast<uint32_t>(items_[i].data.size()));
            append32(out_, items_[i].codePage);
            append32(out_, 0);
        }
    }

    void writeData() {
        for (size_t i = 0; i < items_.size(); ++i) {
            // Zero-fills the alignment gap; the offset is never below the current length, so
            // nothing written is cut off.
            out_.resize(dataOffsets_[i], 0);
            out_.insert(out_.end(), items_[i].data.begin(), items_[i].data.end());
        }
    }

    std::vector<ResourceItem> items_;
    uint32_t sectionRva_;
    std::vector<Names> types_;
    std::vector<uint32_t> nameTableOffsets_, languageTableOffsets_, dataOffsets_;
    uint32_t dataEntriesOffset_ = 0;
    std::map<std::u16string, uint32_t> nameOffsets_;
    Bytes names_;
    Bytes out_;
};

}  // namespace

ResourceKey ResourceKey::ofNumber(uint16_t value) {
    ResourceKey key;
    key.number = value;
    return key;
}

ResourceKey ResourceKey::ofText(const std::string& ascii) {
    ResourceKey key;
    key.isNumber = false;
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9 where char is signed,
    // instead of 0xFFE9.
    for (char c : ascii) key.text.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    return key;
}

// Units outside ASCII become '?', so different names can give the same description.
std::string ResourceKey::describe() const {
    if (isNumber) return std::to_string(number);
    std::string out = "\"";
    for (char16_t unit : text) out.push_back(unit < 0x80 ? static_cast<char>(unit) : '?');
    return out + "\"";
}

// Compares only the field in use; a number and a text are never equal, even 5 and "5".
bool operator==(const ResourceKey& a, const ResourceKey& b) {
    return a.isNumber == b.isNumber && (a.isNumber ? a.number == b.number : a.text == b.text);
}

bool operator<(const ResourceKey& a, const ResourceKey& b) {
    if (a.isNumber != b.isNumber) return !a.isNumber;
    return a.isNumber ? a.number < b.number : a.text < b.text;
}

// On failure `items` may hold what was read before the error, so look at the status first.
Status readResources(const ByteSource& file, const Image& image, std::vector<ResourceItem>& items,
                     const ResourceFilter& load) {
    items.clear();
    const DataDirectory directory = image.directory(directoryResource);
    if (directory.address == 0) return Status::success();
    const int index = image.sectionOfRva(directory.address);
    if (index < 0) return Status::failure("the resource directory lies outside every section");
    const Section& section = image.sections[static_cast<size_t>(index)];
    // Offsets in the tables count from the directory's start, and the window counts from the
    // section's, so the two must coincide.
    if (section.virtualAddress != directory.address)
        return Status::failure("the resource directory does not start its section '" + section.name + "'");
    const SectionWindow sectionBytes(file, section.rawPointer, section.rawSize);
    TreeReader reader(file, image, sectionBytes, load);
    ResourceItem path;
    return reader.readTable(0, 0, path, items);
}

Status readResources(ByteView file, const Image& image, std::vector<ResourceItem>& items) {
    return readResources(MemorySource(file), image, items);
}

Bytes encodeResourceSection(std::vector<ResourceItem> items, uint32_t sectionRva) {
    return SectionEncoder(std::move(items), sectionRva).encode();
}

}  // namespace pe
