// The resource tree of a PE image, flattened to one item per
// (type, name, language), and its encoding as a resource section.
#pragma once

#include <cstdint>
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
};

// Reads every resource of `image`. An image without a resource directory
// gives an empty list. Refuses out-of-range offsets and directory loops.
Status readResources(ByteView file, const Image& image, std::vector<ResourceItem>& items);

// Encodes `items` as the content of a resource section placed at
// `sectionRva`: directory tables, data entries, names, then the data.
Bytes encodeResourceSection(std::vector<ResourceItem> items, uint32_t sectionRva);

}  // namespace pe
