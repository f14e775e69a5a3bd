// The packer's read path over any file, as `verify`, `list` and `extract`
// take it: PE parsing, the payload resource, inflation and the package's
// checks; what it accepts must list (rendered as text and JSON) and
// extract, inside the folder and byte for byte.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "HostFiles.h"
#include "Listing.h"
#include "NameEncoding.h"
#include "PackageExtractor.h"
#include "PackageInspector.h"
#include "Rendering.h"
#include "ScratchFolder.h"
#include "Sha256.h"

namespace {

// Renders every part in both forms, as list and verify show them.
class RenderingSink : public ListingSink {
public:
    Status header(const ListedPackage& package) override {
        renderListingHeader(package, true);
        return Status::success();
    }
    Status entry(const ListedEntry& entry) override {
        renderEntry(entry, true);
        renderEntry(entry, false);
        return Status::success();
    }
};

void checkExtracted(const InspectedPackage& package, int codePage, const std::string& folder) {
    for (const InspectedEntry& item : package.entries) {
        std::string name;
        if (!decodeName(fieldText(item.entry.fileName), codePage, name)) std::abort();
        Bytes written;
        if (!host::readWholeFile(host::joinPath(folder, name), written)) std::abort();
        if (written.size() != item.entry.sizeLow || Sha256::of(written.data(), written.size()) != item.sha256)
            std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const Bytes file(data, data + size);
    const int codePage = size % 2 == 0 ? asciiCodePage : westernCodePage;
    InspectedPackage package;
    if (!inspectFile(file, codePage, package)) return 0;

    for (const InspectedEntry& item : package.entries) {
        if (!isPlainFileName(item.entry.fileName)) std::abort();
        if (uint64_t{item.dataOffset} + item.entry.sizeLow > package.packageSize) std::abort();
    }
    RenderingSink rendering;
    ListingFeed feed(&rendering, false);
    InspectRequest tableOnly;
    tableOnly.codePage = codePage;
    tableOnly.wholePackage = false;
    tableOnly.sink = &feed;
    InspectedPackage listed;
    if (!inspectSource(MemorySource(file), tableOnly, listed)) std::abort();
    renderListTotals(listedPackage(listed));

    const std::string folder = fuzzing::scratchFolder() + "extracted";
    size_t written = 0;
    InspectRequest read;
    read.codePage = codePage;
    InspectedPackage extracted;
    if (extractPackage(MemorySource(file), "input", read, folder, ExtractRequest{}, extracted, written)) {
        if (written != package.entries.size()) std::abort();
        checkExtracted(package, codePage, folder);
    }
    std::vector<host::FolderItem> items;
    if (host::listFolder(folder, items)) {
        for (const host::FolderItem& item : items) host::removeFile(host::joinPath(folder, item.name));
    }
    return 0;
}
