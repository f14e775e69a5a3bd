// The resource tree of a PE image, flattened to one item per
// (type, name, language), and its encoding as a resource section.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ByteIo.h"
#include "PeImage.h"
#include "Status.h"

namespace pe {

// A type or name: a number, or a UTF-16 string.
struct ResourceKey {
    bool isNumber = true;
    uint16_t number = 0;
    std::u16string text;

    static ResourceKey ofNumber(uint16_t value);
    static ResourceKey ofText(const std::string& ascii);
    std::string describe() const;
};

bool operator==(const ResourceKey& a, const ResourceKey& b);
// Directory order: named keys first, by code unit, then numbers ascending.
bool operator<(const ResourceKey& a, const ResourceKey& b);

struct ResourceItem {
    ResourceKey type;
    ResourceKey name;
    uint16_t language = 0;
    uint32_t codePage = 0;
    Bytes data;
    uint64_t dataOffset = 0;  // where a read item's data lies in the file
    uint32_t dataSize = 0;    // and its length, also when `data` was not read
};

// The most data of one resource that reading an installer back loads (a
// manifest, a string table, a dialog): far beyond what these hold, so that
// a hostile file cannot make a read take its size in memory.
constexpr uint32_t largestLoadedResource = 1u << 20;

// Which items' data to read, from their type, name and language.
using ResourceFilter = std::function<bool(const ResourceItem& item)>;

// Reads every resource of `image`, with the data of those `load` accepts
// (every one without it). An image without a resource directory gives an
// empty list. Refuses out-of-range offsets and directory loops.
Status readResources(const ByteSource& file, const Image& image, std::vector<ResourceItem>& items,
                     const ResourceFilter& load = nullptr);
Status readResources(ByteView file, const Image& image, std::vector<ResourceItem>& items);

// Encodes `items` as the content of a resource section placed at
// `sectionRva`: directory tables, data entries, names, then the data.
Bytes encodeResourceSection(std::vector<ResourceItem> items, uint32_t sectionRva);

}  // namespace pe
