#include "PackageInspector.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "Branding.h"
#include "NameEncoding.h"
#include "Plural.h"
#include "InstallerResources.h"

namespace {

constexpr uint64_t fourGiB = uint64_t{1} << 32;

Status checkZlibHeader(const unsigned char (&head)[2]) {
    const unsigned cmf = head[0], flg = head[1];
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
void checkNames(const std::vector<InspectedEntry>& entries, int codePage, std::vector<Problem>& problems) {
    std::map<std::string, uint32_t> seen;
    for (uint32_t i = 0; i < entries.size(); ++i) {
        const PackageEntry& entry = entries[i].entry;
        const NameProblem problem = storedNameProblem(fieldText(entry.fileName), codePage);
        if (problem != NameProblem::none) {
            problems.push_back({"", entryLabel(i, entry) + ": the name " + describeNameProblem(problem)});
            continue;
        }
        const auto inserted = seen.emplace(storedNameKey(fieldText(entry.fileName), codePage), i);
        if (!inserted.second)
            problems.push_back({"", entryLabel(i, entry) + ": the name differs only in letter case from entry " +
                                        std::to_string(inserted.first->second)});
    }
}

// Takes the package's bytes as they are inflated: the header and table are
// gathered and checked, then each entry's data is passed on as it comes.
class PackageParser {
public:
    PackageParser(const ReadRequest& request, InspectedPackage& result) : request_(request), result_(result) {}

    Status feed(const unsigned char* data, size_t size) {
        total_ += size;
        if (!tableRead_) {
            Status status = gatherTable(data, size);
            if (!status || !tableRead_) return status;
        }
        return passData(data, size);
    }

    bool tableRead() const { return tableRead_; }

    // The package ended: what is still missing, or what follows the last entry.
    Status finish() {
        if (!tableRead_) {
            if (total_ == 0) return Status::failure("the package is empty");
            if (total_ < packageHeaderSize) return Status::failure("the package is shorter than its 264-byte header");
            return shortTable();
        }
        const std::vector<InspectedEntry>& entries = result_.entries;
        if (next_ < entries.size()) {
            const InspectedEntry& item = entries[next_];
            return Status::failure(entryLabel(static_cast<uint32_t>(next_), item.entry) +
                                   ": the data runs past the end of the package (" +
                                   countOf(item.entry.sizeLow, "byte") + " at offset " +
                                   std::to_string(dataStart(next_)) + ", package " + std::to_string(total_) +
                                   " bytes)");
        }
        if (trailing_ != 0)
            return Status::failure("the package has " + std::to_string(trailing_) + " bytes after the last entry's data");
        result_.hasDigests = request_.digests;
        return Status::success();
    }

private:
    uint64_t tableEnd() const { return uint64_t{packageHeaderSize} + uint64_t{packageEntrySize} * fileCount_; }

    Status shortTable() const {
        return Status::failure("the entry table of " + std::to_string(fileCount_) +
                               " entries runs past the end of the package");
    }

    void take(const unsigned char*& data, size_t& size, uint64_t until) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, until - table_.size()));
        table_.insert(table_.end(), data, data + piece);
        data += piece;
        size -= piece;
    }

    // Moves bytes from `data` into the table until the table is whole.
    Status gatherTable(const unsigned char*& data, size_t& size) {
        if (table_.size() < packageHeaderSize) {
            take(data, size, packageHeaderSize);
            if (table_.size() < packageHeaderSize) return Status::success();
            fileCount_ = get32(table_.data());
            if (fileCount_ == 0) return Status::failure("the package holds no files (fileCount 0)");
            // The package stays below 4 GiB: a longer table cannot fit.
            if (tableEnd() >= fourGiB) return shortTable();
        }
        take(data, size, tableEnd());
        if (table_.size() < tableEnd()) return Status::success();
        Status status = checkTable();
        Bytes().swap(table_);
        if (!status) return status;
        tableRead_ = true;
        return request_.sink ? request_.sink->table(result_) : Status::success();
    }

    Status checkTable() {
        PackageReader reader(table_.data(), static_cast<uint32_t>(table_.size()));
        PackageHeader& header = result_.header;
        if (reader.readHeader(header) != HeaderStatus::ok) return shortTable();
        std::vector<Problem> problems;
        const std::string launch = fieldText(header.launchName);
        const NameProblem launchProblem = launch.empty() ? NameProblem::none : storedNameProblem(launch, result_.codePage);
        if (launchProblem != NameProblem::none)
            problems.push_back({"", "the launch name " + describeNameProblem(launchProblem)});
        std::vector<PackageEntry> table(header.fileCount);
        reader.copyEntries(table.data(), header.fileCount);
        std::vector<InspectedEntry>& entries = result_.entries;
        entries.clear();
        for (const PackageEntry& entry : table) entries.push_back(InspectedEntry{entry, 0, {}});
        checkNames(entries, result_.codePage, problems);
        if (!problems.empty()) return Status::failure(problems);
        Status status = checkEntries();
        if (!status) return status;
        return checkLaunchName();
    }

    uint64_t dataStart(size_t index) const {
        uint64_t offset = tableEnd();
        for (size_t i = 0; i < index; ++i) offset += result_.entries[i].entry.sizeLow;
        return offset;
    }

    Status checkEntries() {
        std::vector<InspectedEntry>& entries = result_.entries;
        uint64_t offset = tableEnd();
        for (uint32_t i = 0; i < entries.size(); ++i) {
            const PackageEntry& entry = entries[i].entry;
            const std::string label = entryLabel(i, entry);
            if (entry.entryIndex != i)
                return Status::failure(label + ": entryIndex is " + std::to_string(entry.entryIndex));
            if (entry.sizeHigh != 0)
                return Status::failure(label + ": sizeHigh is " + std::to_string(entry.sizeHigh) + ", not 0");
            if (entry.sizeLow == 0) return Status::failure(label + ": the size is 0");
            entries[i].dataOffset = static_cast<uint32_t>(offset);
            offset += entry.sizeLow;
        }
        result_.packageSize = offset;
        return Status::success();
    }

    Status checkLaunchName() const {
        const std::string launch = fieldText(result_.header.launchName);
        if (launch.empty()) return Status::success();
        const std::string launchKey = storedNameKey(launch, result_.codePage);
        for (const InspectedEntry& item : result_.entries)
            if (storedNameKey(fieldText(item.entry.fileName), result_.codePage) == launchKey) return Status::success();
        return Status::failure("the launch name '" + launch + "' matches no entry");
    }

    // Hands the data on to the entry it belongs to; counts what follows the last.
    Status passData(const unsigned char* data, size_t size) {
        std::vector<InspectedEntry>& entries = result_.entries;
        while (size > 0 && next_ < entries.size()) {
            const uint64_t left = entries[next_].entry.sizeLow - doneOfNext_;
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(size, left));
            if (request_.digests) hash_.add(data, piece);
            if (request_.sink) {
                Status status = request_.sink->data(next_, data, piece);
                if (!status) return status;
            }
            data += piece;
            size -= piece;
            doneOfNext_ += piece;
            if (doneOfNext_ < entries[next_].entry.sizeLow) break;
            if (request_.digests) {
                entries[next_].sha256 = hash_.finish();
                hash_ = Sha256();
            }
            if (request_.sink) {
                Status status = request_.sink->entryEnd(next_);
                if (!status) return status;
            }
            ++next_;
            doneOfNext_ = 0;
        }
        trailing_ += size;
        return Status::success();
    }

    const ReadRequest& request_;
    InspectedPackage& result_;
    Bytes table_;  // the header and table, until they are whole
    uint32_t fileCount_ = 0;
    bool tableRead_ = false;
    uint64_t total_ = 0;
    size_t next_ = 0;          // the entry whose data comes next
    uint64_t doneOfNext_ = 0;  // the bytes of it already passed on
    uint64_t trailing_ = 0;    // bytes after the last entry's data
    Sha256 hash_;
};

constexpr size_t streamPieceSize = 1 << 16;

// Inflates the `length` bytes of `file` at `offset`, one zlib stream, into
// `parser`; stops after the table unless the whole package is asked for.
Status inflateInto(const ByteSource& file, uint64_t offset, uint64_t length, bool wholePackage,
                   PackageParser& parser) {
    unsigned char head[2] = {};
    if (length < 6) return Status::failure("the payload is too short to be a zlib stream");
    if (!file.readAt(offset, head, sizeof head)) return Status::failure("the payload cannot be read");
    Status status = checkZlibHeader(head);
    if (!status) return status;
    z_stream stream{};
    if (inflateInit(&stream) != Z_OK) return Status::failure("zlib could not start");
    std::vector<unsigned char> input(streamPieceSize), output(streamPieceSize);
    uint64_t fed = 0, produced = 0;
    int result = Z_OK;
    auto stop = [&stream](Status outcome) {
        inflateEnd(&stream);
        return outcome;
    };
    while (result == Z_OK) {
        if (stream.avail_in == 0 && fed < length) {
            const size_t piece = static_cast<size_t>(std::min<uint64_t>(input.size(), length - fed));
            if (!file.readAt(offset + fed, input.data(), piece))
                return stop(Status::failure("the payload cannot be read (changed while being read?)"));
            stream.next_in = input.data();
            stream.avail_in = static_cast<uInt>(piece);
            fed += piece;
        }
        stream.next_out = output.data();
        stream.avail_out = static_cast<uInt>(output.size());
        result = inflate(&stream, Z_NO_FLUSH);
        // What came out before a fault is sound: the table may be whole.
        const size_t got = output.size() - stream.avail_out;
        produced += got;
        if (produced >= fourGiB) return stop(Status::failure("the package is 4 GiB or larger"));
        status = parser.feed(output.data(), got);
        if (!status) return stop(status);
        if (!wholePackage && parser.tableRead()) return stop(Status::success());
    }
    const uint64_t consumed = fed - stream.avail_in;
    const char* zlibMessage = stream.msg;
    const std::string message = zlibMessage ? zlibMessage : "data error";
    inflateEnd(&stream);
    if (result == Z_NEED_DICT) return Status::failure("the zlib stream asks for a preset dictionary");
    if (result == Z_DATA_ERROR) return Status::failure("the zlib stream is corrupt: " + message);
    if (result != Z_STREAM_END) return Status::failure("the zlib stream ends early (truncated payload)");
    if (consumed != length)
        return Status::failure("the payload has " + std::to_string(length - consumed) + " bytes after the zlib stream");
    return parser.finish();
}

}  // namespace

std::string fieldText(const char* field) {
    const void* nul = std::memchr(field, '\0', packageNameSize);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : packageNameSize;
    return std::string(field, length);
}

Status PackageSink::table(const InspectedPackage&) { return Status::success(); }
Status PackageSink::data(size_t, const unsigned char*, size_t) { return Status::success(); }
Status PackageSink::entryEnd(size_t) { return Status::success(); }

Status inspectSource(const ByteSource& file, const ReadRequest& request, InspectedPackage& result) {
    result = InspectedPackage{};
    unsigned char magic[2] = {};
    result.fromInstaller = file.readAt(0, magic, sizeof magic) && magic[0] == 'M' && magic[1] == 'Z';
    InstallerFacts facts;
    facts.payloadSize = file.size();
    if (result.fromInstaller) {
        Status status = readInstallerFacts(file, facts);
        if (!status) return status;
        result.recordedCodePage = facts.recordedCodePage;
        result.activeCodePage = facts.activeCodePage;
    }
    // Without a recorded code page, a manifest that declares UTF-8 says how
    // the names are written.
    const int declared = namesUtf8(result.activeCodePage) ? utf8CodePage : -1;
    const int recorded = result.recordedCodePage >= 0 ? result.recordedCodePage : declared;
    result.codePage = request.useRecorded && recorded >= 0 ? recorded : request.codePage;
    result.payloadSize = facts.payloadSize;
    PackageParser parser(request, result);
    return inflateInto(file, facts.payloadOffset, facts.payloadSize, request.wholePackage, parser);
}

Status inspectFile(const Bytes& file, int codePage, InspectedPackage& result, bool useRecorded) {
    ReadRequest request;
    request.codePage = codePage;
    request.useRecorded = useRecorded;
    request.digests = true;
    return inspectSource(MemorySource(file), request, result);
}

Status checkPackage(const Bytes& package, int codePage, PackageHeader& header, std::vector<InspectedEntry>& entries) {
    ReadRequest request;
    InspectedPackage result;
    result.codePage = codePage;
    PackageParser parser(request, result);
    Status status = parser.feed(package.data(), package.size());
    if (status) status = parser.finish();
    header = result.header;
    entries = result.entries;
    return status;
}
