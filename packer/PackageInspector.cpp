/*
 * Takes an installer or a bare payload apart and refuses whatever the stub could not use.
 * inspectFile runs the steps in order, each on the result of the one before: extractPayload finds
 * the compressed bytes, inflatePayload expands them, and checkPackage tests header, names and data
 * bounds. Between them it settles the code page, because comparing names without regard to case
 * depends on it. The first step that fails ends the run with its message, while checkPackage
 * gathers all name problems into one failure.
 */
#include "PackageInspector.h"

#include <zlib.h>

#include <cstring>
#include <map>

#include "NameEncoding.h"
#include "ResourceInjector.h"

namespace {

// The first size that no longer fits the 32-bit sizes and offsets used by checkPackage.
constexpr uint64_t fourGiB = uint64_t{1} << 32;

// Tests the two header bytes so that a file of another kind gets a clear message before inflation
// starts. Six bytes are the two of the header plus the four of the Adler-32 checksum.
Status checkZlibHeader(const Bytes& payload) {
    if (payload.size() < 6) return Status::failure("the payload is too short to be a zlib stream");
    const unsigned cmf = payload[0], flg = payload[1];
    // The low four bits name the method (8 is deflate), the high four the window size (at most 7,
    // for 32 KiB), and both bytes read as one number must divide by 31. The common 78 9C gives
    // 30876 = 31 * 996.
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7 || (cmf * 256 + flg) % 31 != 0)
        return Status::failure("the payload does not start with a zlib header");
    if (flg & 0x20) return Status::failure("the zlib stream asks for a preset dictionary, which the stub refuses");
    return Status::success();
}

std::string entryLabel(uint32_t index, const PackageEntry& entry) {
    return "entry " + std::to_string(index) + " ('" + fieldText(entry.fileName) + "')";
}

// The names under the stub's own rule, and pairs that differ only in letter
// case (which would be one file on Windows): every problem, one line each.
void checkNames(const std::vector<InspectedEntry>& entries, int codePage, std::vector<std::string>& problems) {
    // Maps each case-folded name to the first entry that has it.
    std::map<std::string, uint32_t> seen;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const PackageEntry& entry = entries[i].entry;
        const NameProblem problem = checkFileName(entry.fileName);
        if (problem != NameProblem::none) {
            problems.push_back(entryLabel(i, entry) + ": the name " + describeNameProblem(problem));
            // A name that breaks the rule is reported once and kept out of the comparison.
            continue;
        }
        // emplace leaves an existing key alone, so later duplicates are all reported against the
        // first holder: with A.txt at 0 and a.txt at 3 and 5, both name entry 0.
        const auto inserted = seen.emplace(storedNameKey(fieldText(entry.fileName), codePage), i);
        if (!inserted.second)
            problems.push_back(entryLabel(i, entry) + ": the name differs only in letter case from entry " +
                               std::to_string(inserted.first->second));
    }
}

// Entry data lies back to back in table order with no stored offsets, so each position follows
// from the sizes before it. From a start S, sizes 10 and 5 give offsets S and S + 10, and the
// package must end at S + 15.
Status checkEntries(const PackageReader& reader, uint32_t packageSize, std::vector<InspectedEntry>& entries) {
    uint32_t offset = PackageReader::dataStart(static_cast<uint32_t>(entries.size()));
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const PackageEntry& entry = entries[i].entry;
        const std::string label = entryLabel(i, entry);
        if (entry.entryIndex != i)
            return Status::failure(label + ": entryIndex is " + std::to_string(entry.entryIndex));
        if (entry.sizeHigh != 0)
            return Status::failure(label + ": sizeHigh is " + std::to_string(entry.sizeHigh) + ", not 0");
        const unsigned char* data = nullptr;
        const DataStatus status = reader.entryData(entry, offset, data);
        if (status == DataStatus::zeroSize) return Status::failure(label + ": the size is 0");
        if (status == DataStatus::shortData)
            return Status::failure(label + ": the data runs past the end of the package (" +
                                   std::to_string(entry.sizeLow) + " bytes at offset " + std::to_string(offset) +
                                   ", package " + std::to_string(packageSize) + " bytes)");
        entries[i].dataOffset = offset;
        // The data was just found to fit, so the sum stays within packageSize and cannot wrap
        // around 32 bits.
        offset += entry.sizeLow;
    }
    if (offset != packageSize)
        return Status::failure("the package has " + std::to_string(packageSize - offset) +
                               " bytes after the last entry's data");
    return Status::success();
}

}  // namespace

// The field need not end in a NUL: when all packageNameSize bytes are used, the text is the whole
// field. That many bytes must be readable.
std::string fieldText(const char* field) {
    const void* nul = std::memchr(field, '\0', packageNameSize);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : packageNameSize;
    return std::string(field, length);
}

Status extractPayload(const Bytes& file, bool& fromInstaller, Bytes& payload) {
    // A bare payload cannot be mistaken for an installer: 'M' is 0x4D, whose low four bits are 13,
    // and a zlib header needs 8 there.
    fromInstaller = file.size() >= 2 && file[0] == 'M' && file[1] == 'Z';
    if (!fromInstaller) {
        payload = file;
        return Status::success();
    }
    return findPayload(file, payload);
}

Status inflatePayload(const Bytes& payload, Bytes& package) {
    Status status = checkZlibHeader(payload);
    if (!status) return status;
    package.clear();
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return Status::failure("zlib could not start");
    stream.next_in = const_cast<Bytef*>(payload.data());
    stream.avail_in = static_cast<uInt>(payload.size());
    unsigned char buffer[1 << 16];
    int result = Z_OK;
    // Inflates in pieces of up to 64 KiB. zlib returns Z_OK as long as it makes progress, so the
    // loop ends at the stream's end or at the first error.
    while (result == Z_OK) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        result = inflate(&stream, Z_NO_FLUSH);
        package.insert(package.end(), buffer, buffer + (sizeof buffer - stream.avail_out));
        // Checked after each piece, so a small payload that expands enormously is stopped near the
        // limit and not after it has filled memory.
        if (package.size() >= fourGiB) {
            inflateEnd(&stream);
            return Status::failure("the package is 4 GiB or larger");
        }
        if (result == Z_BUF_ERROR && stream.avail_in == 0) break;
    }
    const uLong consumed = stream.total_in;
    const char* zlibMessage = stream.msg;
    inflateEnd(&stream);
    if (result == Z_NEED_DICT) return Status::failure("the zlib stream asks for a preset dictionary");
    if (result == Z_DATA_ERROR)
        return Status::failure(std::string("the zlib stream is corrupt: ") + (zlibMessage ? zlibMessage : "data error"));
    // When the input runs out before the final checksum, zlib reports a buffer error, not a data
    // error.
    if (result != Z_STREAM_END) return Status::failure("the zlib stream ends early (truncated payload)");
    // zlib stops at the end of its stream and ignores what follows. A payload of 100 bytes of
    // which 96 were consumed is refused for the 4 left over.
    if (consumed != payload.size())
        return Status::failure("the payload has " + std::to_string(payload.size() - consumed) +
                               " bytes after the zlib stream");
    return Status::success();
}

Status checkPackage(const Bytes& package, int codePage, PackageHeader& header, std::vector<InspectedEntry>& entries) {
    entries.clear();
    if (package.empty()) return Status::failure("the package is empty");
    // Loses nothing for a package from inflatePayload, which keeps it below 4 GiB; another caller
    // has to ensure the same.
    const uint32_t size = static_cast<uint32_t>(package.size());
    PackageReader reader(package.data(), size);
    switch (reader.readHeader(header)) {
    case HeaderStatus::shortHeader: return Status::failure("the package is shorter than its 264-byte header");
    case HeaderStatus::noFiles: return Status::failure("the package holds no files (fileCount 0)");
    case HeaderStatus::shortTable:
        return Status::failure("the entry table of " + std::to_string(header.fileCount) +
                               " entries runs past the end of the package");
    case HeaderStatus::ok: break;
    }
    std::vector<std::string> problems;
    if (!isValidLaunchName(header.launchName))
        problems.push_back("the launch name " + describeNameProblem(checkFileName(header.launchName)));
    // Sized by the package's own fileCount, which is why readHeader must first have confirmed that
    // the table fits.
    std::vector<PackageEntry> table(header.fileCount);
    reader.copyEntries(table.data(), header.fileCount);
    // The offset 0 is a placeholder that checkEntries fills in.
    for (const PackageEntry& entry : table) entries.push_back(InspectedEntry{entry, 0});
    checkNames(entries, codePage, problems);
    if (!problems.empty()) return Status::failure(problems);
    Status status = checkEntries(reader, size, entries);
    if (!status) return status;
    const std::string launch = fieldText(header.launchName);
    // An empty launch name means nothing is to be launched, so there is no entry to look for.
    if (launch.empty()) return Status::success();
    const std::string launchKey = storedNameKey(launch, codePage);
    for (const InspectedEntry& item : entries)
        if (storedNameKey(fieldText(item.entry.fileName), codePage) == launchKey) return Status::success();
    return Status::failure("the launch name '" + launch + "' matches no entry");
}

// For a bare payload the recorded and active code pages are not touched, so result should come in
// freshly constructed, with its defaults meaning none.
Status inspectFile(const Bytes& file, int codePage, InspectedPackage& result, bool useRecorded) {
    Bytes payload;
    Status status = extractPayload(file, result.fromInstaller, payload);
    if (!status) return status;
    if (result.fromInstaller) {
        status = findRecordedCodePage(file, result.recordedCodePage);
        if (status) status = findActiveCodePage(file, result.activeCodePage);
        if (!status) return status;
    }
    const int declared = namesUtf8(result.activeCodePage) ? utf8CodePage : -1;
    // A recorded code page outranks the manifest. With useRecorded, an installer that records 1252
    // is read in 1252 even if its manifest declares UTF-8; with nothing recorded the manifest
    // decides, and failing both, the caller's codePage.
    const int recorded = result.recordedCodePage >= 0 ? result.recordedCodePage : declared;
    result.codePage = useRecorded && recorded >= 0 ? recorded : codePage;
    result.payloadSize = payload.size();
    status = inflatePayload(payload, result.package);
    if (!status) return status;
    return checkPackage(result.package, result.codePage, result.header, result.entries);
}
