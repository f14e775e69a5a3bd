/*
 * Inspects an installer's executable and turns what it finds into lines of text. inspectStub
 * parses the PE image, looks for the dialog and the catalogue's strings in its resources, compares
 * checksums, and then follows the certificate table through its PKCS #7 structure to the signed
 * digest, which it compares with the one authenticodeDigest computes. All of this lands in a
 * StubReport. foreignStubProblems and stubProblems read only that report, so inspectStub has to
 * fill it first; checkQuendraStub does both steps for a stub held in memory.
 */
#include "StubCheck.h"

#include <algorithm>

#include "Der.h"
#include "PeImage.h"
#include "ResourceTree.h"
#include "Sha256.h"
#include "StubIdentity.h"

namespace {

// Windows' numbers for the resource types RT_STRING and, below, RT_DIALOG.
constexpr uint16_t typeString = 6;
constexpr uint16_t typeDialog = 5;
// Windows stores string resources in blocks of 16, and a block, not a string, is what the resource
// tree names.
constexpr int stringsPerBlock = 16;

struct CatalogueText {
    int id;
    const char* text;
};
// Turns each entry of the catalogue macro into one row of the table, so the check follows the
// catalogue without a second list to keep up.
#define QUENDRA_CATALOGUE_ENTRY(id, text) {id, text},
const CatalogueText catalogue[] = {QUENDRA_STUB_CATALOGUE(QUENDRA_CATALOGUE_ENTRY)};
#undef QUENDRA_CATALOGUE_ENTRY

// The string `index` of a string table block, as UTF-16 code units.
bool blockString(const Bytes& block, int index, std::u16string& text) {
    size_t at = 0;
    // The strings lie one after another, each behind a 16-bit length, so those before `index` have
    // to be stepped over. After a first string of 2 units, string 1 starts at byte 2 + 2 * 2 = 6.
    for (int i = 0;; ++i) {
        if (at + 2 > block.size()) return false;
        const size_t length = get16(&block[at]);
        at += 2;
        // The length counts UTF-16 units, hence twice as many bytes. Both bounds are checked
        // before reading, so a block cut short gives false.
        if (at + 2 * length > block.size()) return false;
        if (i == index) {
            text.clear();
            for (size_t k = 0; k < length; ++k) text += static_cast<char16_t>(get16(&block[at + 2 * k]));
            return true;
        }
        at += 2 * length;
    }
}

// A string's id gives its block and its place there: id 100 is in block 100 / 16 + 1 = 7, at index
// 100 % 16 = 4. When several items share that block's type and name, one with the right text is
// enough.
bool hasCatalogueText(const std::vector<pe::ResourceItem>& items, const CatalogueText& entry) {
    const pe::ResourceKey type = pe::ResourceKey::ofNumber(typeString);
    const pe::ResourceKey name = pe::ResourceKey::ofNumber(static_cast<uint16_t>(entry.id / stringsPerBlock + 1));
    const std::string expected = entry.text;
    // Widens byte by byte, one code unit for each char, which is right for ASCII texts.
    const std::u16string wanted(expected.begin(), expected.end());
    for (const pe::ResourceItem& item : items) {
        std::u16string text;
        if (item.type == type && item.name == name && blockString(item.data, entry.id % stringsPerBlock, text) &&
            text == wanted)
            return true;
    }
    return false;
}

// Looks only for the dialog's type and number; its content is not compared.
bool hasDialog(const std::vector<pe::ResourceItem>& items) {
    for (const pe::ResourceItem& item : items)
        if (item.type == pe::ResourceKey::ofNumber(typeDialog) && item.name == pe::ResourceKey::ofNumber(QUENDRA_STUB_DIALOG_ID))
            return true;
    return false;
}

// Adds the bytes from `from` up to but not including `to`, in pieces of at most 64 KiB. An empty
// range adds nothing and succeeds. Successive calls continue the same hash, so ranges must be
// given in file order.
bool hashRange(Sha256& hash, const ByteSource& file, uint64_t from, uint64_t to) {
    std::vector<unsigned char> buffer(1 << 16);
    for (uint64_t at = from; at < to; at += buffer.size()) {
        const size_t length = static_cast<size_t>(std::min<uint64_t>(buffer.size(), to - at));
        if (!file.readAt(at, buffer.data(), length)) return false;
        hash.add(buffer.data(), length);
    }
    return true;
}

// A larger string table or dialog is none of a Quendra stub's.
bool isCheckedResource(const pe::ResourceItem& item) {
    return (item.type == pe::ResourceKey::ofNumber(typeString) || item.type == pe::ResourceKey::ofNumber(typeDialog)) &&
           item.dataSize <= pe::largestLoadedResource;
}

// An Authenticode signature takes a few kilobytes; a larger table is not read.
constexpr uint32_t largestCertificateTable = 1u << 20;

constexpr uint16_t certificateTypePkcsSignedData = 2;
constexpr uint32_t certificateHeaderSize = 8;  // dwLength, wRevision, wCertificateType

// Object identifiers, as their DER content.
const Bytes oidSignedData = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};          // 1.2.840.113549.1.7.2
const Bytes oidSpcIndirectData = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};  // 1.3.6.1.4.1.311.2.1.4
const Bytes oidSha256 = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01};             // 2.16.840.1.101.3.4.2.1
const Bytes oidSha1 = {0x2B, 0x0E, 0x03, 0x02, 0x1A};                                        // 1.3.14.3.2.26

// The digest that an Authenticode signature signs: the messageDigest of its
// SpcIndirectDataContent, and that digest's algorithm.
struct SignedDigest {
    der::Element algorithm;
    ByteView digest;
};

// The PKCS #7 SignedData of the first signature in a certificate table.
bool firstSignedData(ByteView table, ByteView& signedData) {
    // Each entry starts with an 8-byte header, and the loop's condition makes sure that it fits;
    // the two reads below therefore stay inside the table.
    for (uint64_t at = 0; at + certificateHeaderSize <= table.size();) {
        uint32_t length = 0;
        uint16_t type = 0;
        table.read32(at, length);
        table.read16(at + 6, type);
        // The length includes the header. A smaller one is refused, which also keeps a length of 0
        // from holding the loop in place.
        if (length < certificateHeaderSize || !table.contains(at, length)) return false;
        if (type == certificateTypePkcsSignedData) {
            signedData = table.slice(at + certificateHeaderSize, length - certificateHeaderSize);
            return true;
        }
        // Entries start at multiples of 8: one of 1001 bytes is followed by the next 1008 bytes
        // on.
        at += alignUp(length, 8);
    }
    return false;
}

// Reads the next element of `reader`, which must have `tag`, and a reader of its content.
bool enter(der::Reader& reader, unsigned char tag, der::Reader& content) {
    der::Element element;
    if (!reader.expect(tag, element)) return false;
    content = der::Reader(element.content);
    return true;
}

// Reads the next element of `reader`, which must be object identifier `oid`.
bool expectObjectIdentifier(der::Reader& reader, const Bytes& oid) {
    der::Element element;
    return reader.next(element) && der::isObjectIdentifier(element, oid);
}

// ContentInfo { signedData, [0] SignedData { ... } }: the SignedData's fields.
bool enterSignedData(ByteView signature, der::Reader& signedData) {
    der::Reader outer(signature), contentInfo, wrapped;
    // The steps run left to right and stop at the first that fails; each needs the reader that the
    // one before it set.
    return enter(outer, der::tagSequence, contentInfo) && expectObjectIdentifier(contentInfo, oidSignedData) &&
           enter(contentInfo, der::tagContext0, wrapped) && enter(wrapped, der::tagSequence, signedData);
}

// SignedData { version, digestAlgorithms, contentInfo { SpcIndirectDataContent,
// [0] { data, messageDigest } }, ... }: a reader at the messageDigest.
bool enterIndirectData(der::Reader& signedData, der::Reader& indirectData) {
    der::Element skipped;
    der::Reader contentInfo, wrapped;
    // DER fields can only be passed in order, so the version and the digest algorithms are read
    // just to get to the content.
    if (!signedData.expect(der::tagInteger, skipped) || !signedData.expect(der::tagSet, skipped) ||
        !enter(signedData, der::tagSequence, contentInfo) || !expectObjectIdentifier(contentInfo, oidSpcIndirectData) ||
        !enter(contentInfo, der::tagContext0, wrapped) || !enter(wrapped, der::tagSequence, indirectData))
        return false;
    // Passes over `data`, which leaves the reader at the DigestInfo that readDigestInfo expects.
    return indirectData.expect(der::tagSequence, skipped);
}

// DigestInfo { AlgorithmIdentifier { algorithm, parameters }, digest }.
bool readDigestInfo(der::Reader& reader, SignedDigest& signedDigest) {
    der::Reader digestInfo, algorithm;
    der::Element digest;
    // Nothing may follow the digest inside DigestInfo. The algorithm's parameters are not read, so
    // it makes no difference whether they are there.
    if (!enter(reader, der::tagSequence, digestInfo) || !enter(digestInfo, der::tagSequence, algorithm) ||
        !digestInfo.expect(der::tagOctetString, digest) || !digestInfo.atEnd() ||
        !algorithm.expect(der::tagObjectIdentifier, signedDigest.algorithm))
        return false;
    signedDigest.digest = digest.content;
    return true;
}

bool readSignedDigest(ByteView signature, SignedDigest& signedDigest) {
    der::Reader signedData, indirectData;
    return enterSignedData(signature, signedData) && enterIndirectData(signedData, indirectData) &&
           readDigestInfo(indirectData, signedDigest);
}

// Only for the reason shown to the user: SHA-1 by its name, every other algorithm as a dotted
// identifier.
std::string algorithmName(const der::Element& algorithm) {
    if (der::isObjectIdentifier(algorithm, oidSha1)) return "SHA-1";
    return der::dottedObjectIdentifier(algorithm.content);
}

// Tells a signature it cannot judge from one that disagrees: an unreadable structure or an
// algorithm other than SHA-256 gives notChecked and a reason, and only a SHA-256 digest is
// compared. `reason` stays untouched when the comparison is made.
SignedHash compareSignedDigest(ByteView certificateTable, const Bytes& digest, std::string& reason) {
    ByteView signature;
    SignedDigest signedDigest;
    if (!firstSignedData(certificateTable, signature) || !readSignedDigest(signature, signedDigest)) {
        reason = "its signed digest could not be read";
        return SignedHash::notChecked;
    }
    if (!der::isObjectIdentifier(signedDigest.algorithm, oidSha256)) {
        reason = "digest algorithm " + algorithmName(signedDigest.algorithm) + " not supported";
        return SignedHash::notChecked;
    }
    const ByteView& held = signedDigest.digest;
    // The sizes are compared first, so std::equal does not read past the end of a shorter held
    // digest.
    return held.size() == digest.size() && std::equal(digest.begin(), digest.end(), held.data()) ? SignedHash::matches
                                                                                                 : SignedHash::differs;
}

}  // namespace

// Returns an empty Bytes when the image cannot be parsed or read.
Bytes authenticodeDigest(const ByteSource& executable) {
    pe::Image image;
    if (!pe::parseImage(executable, image)) return Bytes();
    const pe::DataDirectory security = image.directory(pe::directorySecurity);
    // Unlike the other data directories, this one holds a file offset, not a virtual address.
    // Without a table, or with an offset past the end of the file, the hash runs to the end.
    const uint64_t end = security.address != 0 && security.address <= executable.size() ? security.address
                                                                                         : executable.size();
    const uint64_t checksum = image.checksumOffset();
    const uint64_t entry = image.directoryOffset(pe::directorySecurity);
    Sha256 hash;
    // Signing a file rewrites the 4-byte checksum and the certificate table's directory entry, and
    // adds the table itself. With these left out, the digest is the same before and after signing.
    if (!hashRange(hash, executable, 0, checksum) ||
        !hashRange(hash, executable, checksum + 4, entry) ||
        !hashRange(hash, executable, entry + pe::dataDirectorySize, end))
        return Bytes();
    const Sha256::Digest digest = hash.finish();
    return Bytes(digest.begin(), digest.end());
}

Bytes authenticodeDigest(const Bytes& executable) { return authenticodeDigest(MemorySource(executable)); }

Status inspectStub(const ByteSource& executable, StubReport& report) {
    // Clears what an earlier inspection left, so signedHash is `absent` unless the code below sets
    // it. When a later step fails, the fields already filled keep their values.
    report = StubReport{};
    pe::Image image;
    Status status = pe::parseImage(executable, image);
    if (!status) return status;
    std::vector<pe::ResourceItem> items;
    // The filter picks only string tables and dialogs of a bounded size, all that the two checks
    // below look at.
    status = pe::readResources(executable, image, items, isCheckedResource);
    if (!status) return status;
    report.hasDialog = hasDialog(items);
    for (const CatalogueText& entry : catalogue)
        if (!hasCatalogueText(items, entry)) report.missingStrings.push_back(entry.id);
    const Status unreadable = Status::failure("cannot be read (truncated or changed while read?)");
    if (!executable.read32(image.checksumOffset(), report.storedChecksum) ||
        !pe::computeChecksum(executable, image.checksumOffset(), report.computedChecksum))
        return unreadable;
    const pe::DataDirectory security = image.directory(pe::directorySecurity);
    report.signaturePresent = security.address != 0 && security.size != 0;
    if (!report.signaturePresent) return Status::success();
    // Added in 64 bits: in 32 bits, an address of 0xFFFFFFF8 and a size of 0x10 would wrap round
    // to 8 and pass.
    if (uint64_t{security.address} + security.size > executable.size())
        return Status::failure("has a certificate table past the end of the file");
    // Still a success: only the signature goes unjudged, and the rest of the report holds.
    if (security.size > largestCertificateTable) {
        report.signedHash = SignedHash::notChecked;
        report.notCheckedReason = "its certificate table is " + std::to_string(security.size) + " bytes, more than the " +
                                  std::to_string(largestCertificateTable) + " read";
        return Status::success();
    }
    Bytes certificate;
    if (!executable.readBytes(security.address, security.size, certificate)) return unreadable;
    report.signedHash = compareSignedDigest(ByteView(certificate), authenticodeDigest(executable), report.notCheckedReason);
    return Status::success();
}

Status inspectStub(const Bytes& executable, StubReport& report) { return inspectStub(MemorySource(executable), report); }

// Each line is worded to follow the file's name, as in "NAME is not a Quendra stub: ...". The
// missing ids are gathered into one line, such as "3, 7", rather than a line each.
std::vector<std::string> foreignStubProblems(const StubReport& report) {
    std::vector<std::string> problems;
    if (!report.hasDialog)
        problems.push_back("is not a Quendra stub: it has no progress dialog (resource DIALOG " +
                           std::to_string(QUENDRA_STUB_DIALOG_ID) + ")");
    if (!report.missingStrings.empty()) {
        std::string ids;
        for (int id : report.missingStrings) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
        problems.push_back("is not a Quendra stub: its string table lacks the catalogue's text " + ids);
    }
    return problems;
}

// Adds the checksum and the signature to the lines on the stub's identity. Only `differs` counts
// as a problem; an absent or unchecked signature adds no line.
std::vector<std::string> stubProblems(const StubReport& report) {
    std::vector<std::string> problems = foreignStubProblems(report);
    if (report.storedChecksum != report.computedChecksum) {
        // The text takes 57 characters with both numbers at their fixed eight digits, so it fits
        // with its terminating zero.
        char text[96];
        std::snprintf(text, sizeof text, "has PE checksum 0x%08X, but its bytes give 0x%08X", report.storedChecksum,
                      report.computedChecksum);
        problems.push_back(text);
    }
    if (report.signedHash == SignedHash::differs)
        problems.push_back("has an Authenticode signature whose signed hash no longer matches the file");
    return problems;
}

// Reports only the lines on the stub's identity: a checksum or signed hash that does not match is
// no failure here. An executable that inspectStub cannot read through does fail, with its name put
// to the reason.
Status checkQuendraStub(const Bytes& stub, const std::string& stubName) {
    StubReport report;
    Status status = inspectStub(stub, report);
    if (!status) return aboutPath(stubName, status);
    std::vector<Problem> problems;
    for (const std::string& problem : foreignStubProblems(report)) problems.push_back({stubName, problem});
    return Status::of(problems);
}
