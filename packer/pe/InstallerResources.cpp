/*
 * Finds in an executable the resources that make it an installer: payload, checksums, recorded
 * code page and manifest. Each lookup parses the image, reads its resources into a list and picks
 * items by type and id. readInstallerFacts works from a ByteSource and reports where payload and
 * checksums lie, while findPayload and findRecordedCodePage take the executable in memory and
 * return the content itself.
 */
#include "InstallerResources.h"

#include "Branding.h"
#include "PeImage.h"

using pe::Image;
using pe::ResourceItem;
using pe::ResourceKey;

bool isPayloadItem(const ResourceItem& item) {
    return item.type == ResourceKey::ofText(payloadResourceType) &&
           item.name == ResourceKey::ofNumber(payloadResourceId);
}

Status readImageResources(const ByteSource& executable, std::vector<ResourceItem>& items, const pe::ResourceFilter& load) {
    Image image;
    Status status = pe::parseImage(executable, image);
    if (!status) return status;
    return pe::readResources(executable, image, items, load);
}

Status readImageResources(const Bytes& executable, std::vector<ResourceItem>& items) {
    return readImageResources(MemorySource(executable), items);
}

namespace {

bool isStubManifestItem(const ResourceItem& item) {
    return item.type == ResourceKey::ofNumber(resourceTypeManifest) && item.name == ResourceKey::ofNumber(QUENDRA_MANIFEST_ID);
}

bool isChecksumsItem(const ResourceItem& item) {
    return item.type == ResourceKey::ofText(checksumsResourceType) && item.name == ResourceKey::ofNumber(checksumsResourceId);
}

bool isCodePageItem(const ResourceItem& item) {
    return item.type == ResourceKey::ofText(codePageResourceType) && item.name == ResourceKey::ofNumber(codePageResourceId);
}

// The first payload serves as a fallback, and one in the preferred language replaces it. The
// result points into `items`, so it holds only while that list is alive and unchanged. Null means
// there is no payload.
const ResourceItem* choosePayload(const std::vector<ResourceItem>& items) {
    const ResourceItem* found = nullptr;
    for (const ResourceItem& item : items) {
        if (!isPayloadItem(item)) continue;
        if (!found || item.language == payloadResourceLanguage) found = &item;
    }
    return found;
}

Status readRecordedCodePage(const std::vector<ResourceItem>& items, int& codePage) {
    // The value -1 stands for an executable without a recorded code page.
    codePage = -1;
    for (const ResourceItem& item : items) {
        if (!isCodePageItem(item)) continue;
        // The size is tested first, so that get32 is not run on fewer than 4 bytes. The limit of
        // 65535 also makes the cast to int lossless.
        if (item.data.size() != 4 || get32(item.data.data()) > 65535)
            return Status::failure("its code page resource (" + std::string(codePageResourceType) + " " +
                                   std::to_string(codePageResourceId) + ") is malformed");
        codePage = static_cast<int>(get32(item.data.data()));
    }
    return Status::success();
}

}  // namespace

Status readInstallerFacts(const ByteSource& executable, InstallerFacts& facts) {
    facts = InstallerFacts{};
    // Tested ahead of the full parse, so that a file of another kind gets a different message from
    // a damaged executable.
    if (!pe::hasPeSignature(executable)) return Status::failure("is not a Windows executable (no PE header)");
    Image image;
    Status status = pe::parseImage(executable, image);
    if (!status) return prefixed("is a damaged Windows executable: ", status);
    std::vector<ResourceItem> items;
    // The filter accepts only the small items whose content is examined below. For payload and
    // checksums, offset and size are enough.
    status = pe::readResources(executable, image, items, [](const ResourceItem& item) {
        return (isCodePageItem(item) && item.dataSize == 4) ||
               (isStubManifestItem(item) && item.dataSize <= pe::largestLoadedResource);
    });
    if (!status) return prefixed("is a damaged Windows executable: ", status);
    // The filter turned such a manifest down, so it is refused here instead of being searched for
    // a code page without its content.
    for (const ResourceItem& item : items)
        if (isStubManifestItem(item) && item.dataSize > pe::largestLoadedResource)
            return Status::failure("has a manifest of " + std::to_string(item.dataSize) + " bytes, more than the " +
                                   std::to_string(pe::largestLoadedResource) + " that a manifest may take here");
    const ResourceItem* found = choosePayload(items);
    if (!found)
        return Status::failure("is a Windows executable but not a Quendra installer: it has no payload resource "
                               "(type SETUP, id 2000)");
    facts.architecture = pe::machineName(image.machine);
    facts.payloadOffset = found->dataOffset;
    facts.payloadSize = found->dataSize;
    // One pass covers both items. If one occurs in several languages, the last in the list wins.
    for (const ResourceItem& item : items) {
        if (isStubManifestItem(item)) facts.activeCodePage = activeCodePageOf(item.data);
        if (!isChecksumsItem(item)) continue;
        facts.hasChecksums = true;
        facts.checksumsOffset = item.dataOffset;
        facts.checksumsSize = item.dataSize;
    }
    // The code page comes last, so the other facts are already filled in when it turns out to be
    // malformed.
    return prefixed(damagedInstaller, readRecordedCodePage(items, facts.recordedCodePage));
}

Status findPayload(const Bytes& executable, Bytes& payload) {
    std::vector<ResourceItem> items;
    Status status = readImageResources(executable, items);
    if (!status) return status;
    const ResourceItem* found = choosePayload(items);
    if (!found) return Status::failure("has no payload resource (type SETUP, id 2000)");
    // Copied, because `found` points into the local list, which ends with this call.
    payload = found->data;
    return Status::success();
}

Status findRecordedCodePage(const Bytes& executable, int& codePage) {
    // Set before anything can fail, so that the caller has a defined value even when the
    // executable cannot be read.
    codePage = -1;
    std::vector<ResourceItem> items;
    Status status = readImageResources(executable, items);
    if (!status) return status;
    return readRecordedCodePage(items, codePage);
}

