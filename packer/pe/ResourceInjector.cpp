/*
 * Rebuilds a stub executable around a new resource section that holds the payload, and builds the
 * small records stored as resources beside it. injectPayload parses the stub, finds where its
 * resource section lies or a new one would go, lets the caller edit the list of resources, encodes
 * the whole section anew and hands it to ImageWriter. The writer copies the stub's bytes around
 * that section and then corrects the headers in the copy, so the stub itself stays as it was.
 * ResourcePlace and Certificate carry the old layout from the locating steps to the writer, and
 * all offsets are worked out from that old layout. The size bound and the stub check let a caller
 * judge a stub before packing.
 */
#include "ResourceInjector.h"

#include <algorithm>
#include <cstdio>

#include "Branding.h"
#include "PeImage.h"
#include "ResourceTree.h"

namespace {

using pe::Image;
using pe::ResourceItem;
using pe::ResourceKey;
using pe::Section;

// Where the resource section sits and what follows it.
struct ResourcePlace {
    // Then index is one past the last section, and oldRawSize stays 0.
    bool appended = false;  // no resource section yet: a new last one
    size_t index = 0;       // the resource section in the table
    // An existing section keeps its address and its file position; only its size and what follows
    // it change.
    uint32_t virtualAddress = 0;
    uint32_t rawPointer = 0;
    uint32_t oldRawSize = 0;
    uint32_t oldVirtualEnd = 0;  // section-aligned end of the old section
};

// The result is cut to 32 bits, so the aligned value has to stay below 4 GiB. With an alignment of
// 0x1000, 0x2345 becomes 0x3000.
uint32_t alignTo(uint64_t value, uint32_t alignment) {
    return static_cast<uint32_t>(alignUp(value, alignment));
}

// Sections after the resource section are moved when it changes size; only
// those that nothing but a data directory refers to can be moved safely.
bool isMovable(const Section& section) {
    // The name is enough for .reloc, even when its header lacks the discardable flag.
    return section.name == ".reloc" || (section.characteristics & pe::sectionDiscardable) != 0;
}

// The writer moves the sections after the resource section by whole units
// of the section alignment, which keeps them clear of it only when each
// starts on such a unit, as the PE format asks (and the loader checks).
Status checkSectionAddresses(const Image& image) {
    // Reasons in these checks have no subject ("has section ..."), since injectPayload passes them
    // to aboutPath together with the stub's name.
    for (const Section& section : image.sections) {
        if (section.virtualAddress % image.sectionAlignment == 0) continue;
        char text[96];
        std::snprintf(text, sizeof text, "starts at address 0x%X, not on its section alignment 0x%X",
                      section.virtualAddress, image.sectionAlignment);
        return Status::failure("has section '" + section.name + "', which " + text +
                               ": Windows does not load it, and its sections cannot be laid out anew");
    }
    return Status::success();
}

Status locateResourceSection(const Image& image, ResourcePlace& place) {
    const pe::DataDirectory directory = image.directory(pe::directoryResource);
    // Address 0 means that there are no resources yet, so a section is planned behind the last
    // one, both in memory and in the file.
    if (directory.address == 0) {
        const Section& last = image.sections.back();
        // One more section header must fit between the table and the first section data. A table
        // at 0x178 with 4 sections would grow to 0x178 + 5 * 40 = 0x240.
        const uint64_t tableEnd = uint64_t{image.sectionTableOffset} +
                                  (image.sections.size() + 1) * uint64_t{pe::sectionHeaderSize};
        uint64_t firstData = image.sizeOfHeaders;
        for (const Section& s : image.sections)
            if (s.rawSize != 0) firstData = std::min<uint64_t>(firstData, s.rawPointer);
        if (tableEnd > image.sizeOfHeaders || tableEnd > firstData)
            return Status::failure("has no resource section and no room in its headers for one");
        // A table too short for a resource entry also reads as address 0, but there is then no
        // slot to write the new section's address into.
        if (image.dataDirectoryCount <= pe::directoryResource)
            return Status::failure("has no resource data directory entry");
        place.appended = true;
        place.index = image.sections.size();
        // A last section at 0x5000 with an extent of 0x1234 ends at 0x6234, so with an alignment
        // of 0x1000 the new one starts at 0x7000.
        place.virtualAddress = alignTo(uint64_t{last.virtualAddress} + last.virtualExtent(), image.sectionAlignment);
        place.rawPointer = alignTo(image.endOfSectionData(), image.fileAlignment);
        // Nothing is there yet, so the old end equals the start and the writer's address delta is
        // the new section's whole aligned size.
        place.oldVirtualEnd = place.virtualAddress;
        return Status::success();
    }
    const int index = image.sectionOfRva(directory.address);
    if (index < 0) return Status::failure("has a resource directory outside every section");
    const Section& section = image.sections[static_cast<size_t>(index)];
    if (section.rawSize == 0) return Status::failure("has a resource section without data in the file");
    place.index = static_cast<size_t>(index);
    place.virtualAddress = section.virtualAddress;
    place.rawPointer = section.rawPointer;
    // What follows the section starts at a file-alignment boundary, so the
    // old span counts to the next one: followers then move by whole units.
    const uint64_t alignedEnd = uint64_t{section.rawPointer} + alignUp(section.rawSize, image.fileAlignment);
    // With an alignment of 0x200, 0x2F0 bytes count as 0x400. When the padding would run past the
    // end of all section data, as after an unpadded last section, the plain size is used.
    place.oldRawSize = alignedEnd <= image.endOfSectionData() ? static_cast<uint32_t>(alignedEnd - section.rawPointer)
                                                              : section.rawSize;
    place.oldVirtualEnd = alignTo(uint64_t{section.virtualAddress} + section.virtualExtent(), image.sectionAlignment);
    // The writer keeps everything before the resource section in place and does not touch the
    // headers of earlier sections, so their data must lie in front of it in the file too.
    for (size_t i = 0; i < place.index; ++i) {
        const Section& s = image.sections[i];
        if (s.rawSize != 0 && s.rawEnd() > section.rawPointer)
            return Status::failure("has section '" + s.name + "' stored after its resource section");
    }
    // The padded span is replaced as a whole; data of a later section inside it would be lost.
    for (size_t i = place.index + 1; i < image.sections.size(); ++i) {
        const Section& s = image.sections[i];
        if (s.rawSize != 0 && s.rawPointer < uint64_t{place.rawPointer} + place.oldRawSize)
            return Status::failure("has section '" + s.name + "' stored inside its resource section");
    }
    return Status::success();
}

// The file range of the signature data; a size of 0 means that there is none to leave out.
struct Certificate {
    uint64_t offset = 0;
    uint64_t size = 0;
};

Status locateCertificate(const Image& image, size_t fileSize, Certificate& certificate) {
    const pe::DataDirectory security = image.directory(pe::directorySecurity);
    if (security.address == 0 && security.size == 0) return Status::success();
    // appendOverlay is the step that drops the certificate, and it sees only the bytes behind the
    // section data, so the table has to lie there completely.
    if (security.address < image.endOfSectionData() ||
        uint64_t{security.address} + security.size > fileSize)
        return Status::failure("has a certificate table outside its overlay");
    certificate.offset = security.address;
    certificate.size = security.size;
    return Status::success();
}

// Builds the new image in a single write() call: it sets the two deltas, copies the bytes and
// patches the headers last. The helpers depend on those deltas. The stub, image and place are held
// by reference and must outlive the writer.
class ImageWriter {
public:
    ImageWriter(const Bytes& stub, const Image& image, const ResourcePlace& place,
                std::optional<uint32_t> timeDateStamp)
        : stub_(stub), image_(image), place_(place), timeDateStamp_(timeDateStamp) {}

    Status write(const Bytes& section, const Certificate& certificate, Bytes& out) {
        const uint64_t newRawSize = alignUp(section.size(), image_.fileAlignment);
        const uint64_t newVirtualEnd = alignUp(uint64_t{place_.virtualAddress} + section.size(), image_.sectionAlignment);
        // Both deltas are signed, as the new section may be smaller. Take 0x1510 bytes at address
        // 0x4000, alignments of 0x200 and 0x1000, an old span of 0x400 and an old end of 0x5000:
        // the raw size becomes 0x1600 and the file delta 0x1200, while the new end is 0x6000 and
        // the address delta 0x1000.
        fileDelta_ = static_cast<int64_t>(newRawSize) - place_.oldRawSize;
        addressDelta_ = static_cast<int64_t>(newVirtualEnd) - place_.oldVirtualEnd;
        Status status = checkFollowers();
        if (!status) return status;
        const uint64_t sectionDataEnd = image_.endOfSectionData();
        const uint64_t oldRawEnd = uint64_t{place_.rawPointer} + place_.oldRawSize;
        const Section& last = image_.sections.back();
        const uint64_t oldImageEnd = uint64_t{last.virtualAddress} + last.virtualExtent();
        // An upper estimate: a negative delta counts as 0, and the file size below still includes
        // the old resource section. Both are tested before the output is allocated.
        const uint64_t newImageEnd = std::max<uint64_t>(newVirtualEnd, oldImageEnd + std::max<int64_t>(addressDelta_, 0));
        const uint64_t newFileSize = stub_.size() + newRawSize + image_.fileAlignment;
        if (newImageEnd >= installerSizeLimit || newFileSize >= installerSizeLimit)
            return Status::failure("the installer would reach 2 GiB, more than Windows maps for a program");
        // Otherwise the copy of the followers' data would start behind its own end.
        if (!place_.appended && oldRawEnd > sectionDataEnd) return Status::failure("has an inconsistent section layout");

        const uint64_t keptBefore = place_.appended ? sectionDataEnd : place_.rawPointer;
        // One block of the final size: growing it would copy the payload once more.
        out.clear();
        out.reserve(static_cast<size_t>(newFileSize));
        out.assign(stub_.begin(), stub_.begin() + keptBefore);
        // Pads an appended section to its aligned start; for a replaced one the output already has
        // this size.
        out.resize(place_.rawPointer, 0);
        out.insert(out.end(), section.begin(), section.end());
        out.resize(place_.rawPointer + newRawSize, 0);
        if (!place_.appended) out.insert(out.end(), stub_.begin() + oldRawEnd, stub_.begin() + sectionDataEnd);
        appendOverlay(sectionDataEnd, certificate, out);
        patchHeaders(out, static_cast<uint32_t>(section.size()), static_cast<uint32_t>(newRawSize));
        return Status::success();
    }

private:
    // A size change within the same section alignment unit leaves the addresses alone, and then
    // any follower is accepted, because only its file offset may shift.
    Status checkFollowers() const {
        for (size_t i = place_.index + 1; i < image_.sections.size(); ++i) {
            const Section& s = image_.sections[i];
            if (addressDelta_ != 0 && !isMovable(s))
                return Status::failure("has section '" + s.name +
                                       "' after its resource section, which cannot be moved");
        }
        return Status::success();
    }

    // Copies what follows the section data, less the certificate. For an overlay from 0x800 to
    // 0x1000 with a certificate of 0x200 bytes at 0xC00, it copies 0x800 to 0xC00, jumps to 0xE00
    // and copies the rest.
    void appendOverlay(uint64_t sectionDataEnd, const Certificate& certificate, Bytes& out) const {
        const uint64_t end = stub_.size();
        for (uint64_t at = sectionDataEnd; at < end;) {
            if (certificate.size != 0 && at == certificate.offset) {
                at += certificate.size;
                continue;
            }
            uint64_t pieceEnd = end;
            if (certificate.size != 0 && certificate.offset > at) pieceEnd = std::min(pieceEnd, certificate.offset);
            out.insert(out.end(), stub_.begin() + at, stub_.begin() + pieceEnd);
            at = pieceEnd;
        }
    }

    uint32_t moved(uint32_t value, int64_t delta) const { return static_cast<uint32_t>(int64_t{value} + delta); }

    void patchSectionHeaders(Bytes& out, uint32_t virtualSize, uint32_t rawSize) const {
        // For an appended section this is the slot behind the last header, which
        // locateResourceSection has found to be free for use.
        const uint32_t own = image_.sectionTableOffset + static_cast<uint32_t>(place_.index) * pe::sectionHeaderSize;
        if (place_.appended) {
            static const char name[8] = {'.', 'r', 's', 'r', 'c', 0, 0, 0};
            // The slot may hold leftover bytes; zeroing it also settles the header fields that are
            // not set below.
            std::fill(out.begin() + own, out.begin() + own + pe::sectionHeaderSize, 0);
            std::copy(name, name + 8, out.begin() + own);
            put32(&out[own + 12], place_.virtualAddress);
            put32(&out[own + 20], place_.rawPointer);
            put32(&out[own + 36], pe::sectionContainsInitializedData | pe::sectionMemoryRead);
            put16(&out[image_.coffHeaderOffset + 2], static_cast<uint16_t>(image_.sections.size() + 1));
        }
        // The memory size is the section's exact length, the file size the padded one.
        put32(&out[own + 8], virtualSize);
        put32(&out[own + 16], rawSize);
        for (size_t i = place_.index + 1; i < image_.sections.size(); ++i) {
            const Section& s = image_.sections[i];
            put32(&out[s.headerOffset + 12], moved(s.virtualAddress, addressDelta_));
            if (s.rawSize != 0) put32(&out[s.headerOffset + 20], moved(s.rawPointer, fileDelta_));
        }
    }

    // Looks the address up in the stub's layout, so it must be asked with old addresses. An
    // address outside every section gives -1 and counts as not moved.
    bool inMovedSection(uint32_t rva) const {
        const int index = image_.sectionOfRva(rva);
        return index > static_cast<int>(place_.index);
    }

    void patchDirectories(Bytes& out, uint32_t virtualSize) const {
        for (uint32_t i = 0; i < image_.dataDirectoryCount; ++i) {
            const uint32_t at = image_.directoryOffset(static_cast<int>(i));
            const pe::DataDirectory d = image_.directories[i];
            if (i == pe::directoryResource) {
                // The resource directory starts at the very beginning of the encoded section.
                put32(&out[at], place_.virtualAddress);
                put32(&out[at + 4], virtualSize);
            } else if (i == pe::directorySecurity) {
                // The certificate is not copied, so its entry must not point at other bytes.
                put32(&out[at], 0);
                put32(&out[at + 4], 0);
            } else if (d.address != 0 && inMovedSection(d.address)) {
                put32(&out[at], moved(d.address, addressDelta_));
            }
        }
    }

    // Debug directory entries hold a file offset and an address of their data.
    void patchDebugEntries(Bytes& out) const {
        const pe::DataDirectory debug = image_.directory(pe::directoryDebug);
        uint32_t offset = 0;
        if (debug.address == 0 || !image_.fileOffsetOfRva(debug.address, debug.size, offset)) return;
        // The old section's bytes are not in the output; patching at that place would write into
        // the new resources.
        if (image_.sectionOfRva(debug.address) == static_cast<int>(place_.index)) return;
        // The entries are edited in the output, where a directory behind the resource section has
        // already shifted.
        const int64_t shift = inMovedSection(debug.address) ? fileDelta_ : 0;
        const uint64_t oldRawEnd = uint64_t{place_.rawPointer} + place_.oldRawSize;
        // An entry takes 28 bytes, with the data's address at 20 and its file offset at 24. A
        // shorter remainder is left alone.
        for (uint32_t entry = 0; entry + 28 <= debug.size; entry += 28) {
            unsigned char* record = &out[static_cast<size_t>(offset + shift + entry)];
            const uint32_t address = get32(record + 20), pointer = get32(record + 24);
            if (address != 0 && inMovedSection(address)) put32(record + 20, moved(address, addressDelta_));
            // Judged by file position rather than by section, since debug data may lie outside
            // every section and then has address 0.
            if (pointer >= oldRawEnd) put32(record + 24, moved(pointer, fileDelta_));
        }
    }

    void patchHeaders(Bytes& out, uint32_t virtualSize, uint32_t rawSize) const {
        patchSectionHeaders(out, virtualSize, rawSize);
        patchDirectories(out, virtualSize);
        patchDebugEntries(out);
        // The image ends with its last section: the resource section itself, or else the last
        // follower at its moved address.
        uint32_t lastEnd = place_.virtualAddress + virtualSize;
        if (!place_.appended && place_.index + 1 < image_.sections.size()) {
            const Section& last = image_.sections.back();
            lastEnd = moved(last.virtualAddress, addressDelta_) + last.virtualExtent();
        }
        put32(&out[image_.sizeOfImageOffset()], alignTo(lastEnd, image_.sectionAlignment));
        // The header's total of initialized data covers sections flagged as such, so a replaced
        // section changes it only if it carries the flag. An appended one is created with it.
        const bool counts = place_.appended ||
                            (image_.sections[place_.index].characteristics & pe::sectionContainsInitializedData);
        if (counts) {
            const uint32_t initialized = get32(&out[image_.sizeOfInitializedDataOffset()]);
            put32(&out[image_.sizeOfInitializedDataOffset()], moved(initialized, int64_t{rawSize} - place_.oldRawSize));
        }
        const uint64_t oldRawEnd = uint64_t{place_.rawPointer} + place_.oldRawSize;
        // A COFF symbol table is found by file offset alone, so it needs its own correction when
        // it lies behind the resource section.
        if (image_.pointerToSymbolTable != 0 && image_.pointerToSymbolTable >= oldRawEnd)
            put32(&out[image_.coffHeaderOffset + 8], moved(image_.pointerToSymbolTable, fileDelta_));
        if (timeDateStamp_) put32(&out[image_.coffHeaderOffset + 4], *timeDateStamp_);
        // The checksum comes last because it covers all the other bytes of the finished file, the
        // time stamp included.
        put32(&out[image_.checksumOffset()], 0);
        put32(&out[image_.checksumOffset()], pe::computeChecksum(ByteView(out), image_.checksumOffset()));
    }

    const Bytes& stub_;
    const Image& image_;
    const ResourcePlace& place_;
    // When empty, the stub's own time stamp stays.
    std::optional<uint32_t> timeDateStamp_;
    int64_t fileDelta_ = 0;
    int64_t addressDelta_ = 0;
};

}  // namespace

// Language is not compared, so versions in other languages go as well and the new item is the only
// one left with its type and name. With no match it is simply added.
void replaceResource(std::vector<ResourceItem>& items, ResourceItem item) {
    items.erase(std::remove_if(items.begin(), items.end(),
                               [&](const ResourceItem& old) { return old.type == item.type && old.name == item.name; }),
                items.end());
    items.push_back(std::move(item));
}

ResourceItem codePageResource(int codePage) {
    ResourceItem item;
    item.type = ResourceKey::ofText(codePageResourceType);
    item.name = ResourceKey::ofNumber(codePageResourceId);
    item.language = payloadResourceLanguage;
    append32(item.data, static_cast<uint32_t>(codePage));
    return item;
}

// The count comes first, then the checksums in the order given, so 3 checksums take 4 * (3 + 1) =
// 16 bytes. An empty list still gives a record, with a count of 0.
ResourceItem checksumsResource(const std::vector<uint32_t>& checksums) {
    ResourceItem item;
    item.type = ResourceKey::ofText(checksumsResourceType);
    item.name = ResourceKey::ofNumber(checksumsResourceId);
    item.language = payloadResourceLanguage;
    item.data.reserve(4 * (checksums.size() + 1));
    append32(item.data, static_cast<uint32_t>(checksums.size()));
    for (uint32_t checksum : checksums) append32(item.data, checksum);
    return item;
}

InjectionResult injectPayload(const Bytes& stub, Bytes payload, const std::string& stubName,
                              const ResourceEdit& edit, std::optional<uint32_t> timeDateStamp) {
    InjectionResult result;
    auto fail = [&](const Status& reason) {
        result.status = aboutPath(stubName, reason);
        return result;
    };
    Image image;
    Status status = pe::parseImage(ByteView(stub), image);
    if (status) status = checkSectionAddresses(image);
    if (!status) return fail(status);
    std::vector<ResourceItem> items;
    status = pe::readResources(ByteView(stub), image, items);
    if (!status) return fail(status);
    ResourcePlace place;
    status = locateResourceSection(image, place);
    if (!status) return fail(status);
    Certificate certificate;
    status = locateCertificate(image, stub.size(), certificate);
    if (!status) return fail(status);

    // The edit is optional and runs once the stub's layout has been accepted; its failure is
    // reported under the stub's name too.
    if (edit) {
        status = edit(items);
        if (!status) return fail(status);
    }
    // Done after the edit, so a payload that came with the stub or from the edit is dropped in
    // whatever language, and exactly one remains.
    items.erase(std::remove_if(items.begin(), items.end(), isPayloadItem), items.end());
    ResourceItem setup;
    setup.type = ResourceKey::ofText(payloadResourceType);
    setup.name = ResourceKey::ofNumber(payloadResourceId);
    setup.language = payloadResourceLanguage;
    setup.data = std::move(payload);
    items.push_back(std::move(setup));
    // Resource data is located by image address, so the section's address must be settled before
    // it is encoded.
    Bytes section = pe::encodeResourceSection(std::move(items), place.virtualAddress);

    ImageWriter writer(stub, image, place, timeDateStamp);
    status = writer.write(section, certificate, result.image);
    // The section holds another copy of the payload; swapping with an empty buffer gives its
    // memory back now, which clear() would not.
    Bytes().swap(section);
    if (!status) return fail(status);
    if (certificate.size != 0)
        result.warnings.push_back({stubName, "removed its Authenticode signature, which the new resources would "
                                             "invalidate; sign the installer after packing"});
    return result;
}

// The writer's file size is the stub's, the new resource section's and an
// alignment unit; that section grows from the smallest one by the payload
// and up to an alignment unit. The image's end in memory grows likewise.
Status installerSizeBound(const Bytes& stub, const Bytes& smallest, uint64_t payloadSize, uint64_t& bound) {
    Image image;
    Status status = pe::parseImage(ByteView(smallest), image);
    if (!status) return status;
    // The smallest installer's full size stands for its resource section, which cannot be larger.
    // With a stub of 0x10000 bytes, a smallest installer of 0x10400 and an alignment of 0x200, the
    // file bound is 0x20800 before the payload.
    const uint64_t fileBound = stub.size() + smallest.size() + 2 * uint64_t{image.fileAlignment};
    const uint64_t memoryBound = get32(&smallest[image.sizeOfImageOffset()]) + uint64_t{image.sectionAlignment};
    // The payload is added to the larger value, so one number covers both the file and its image
    // in memory.
    bound = std::max(fileBound, memoryBound) + payloadSize;
    return Status::success();
}

// Runs the whole injection with a payload of one byte and keeps only the status, so a stub is
// judged by the same rules as in real packing. Limits that depend on the real payload's size or on
// an edit are not covered.
Status checkStubImage(const Bytes& stub, const std::string& stubName) {
    return injectPayload(stub, Bytes(1, 0), stubName).status;
}
