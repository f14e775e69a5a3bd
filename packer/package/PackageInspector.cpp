#include "PackageInspector.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>

#include "Branding.h"
#include "InstallerResources.h"
#include "NameDisplay.h"
#include "NameEncoding.h"
#include "PayloadStream.h"
#include "Plural.h"
#include "InstallerFacts.h"

namespace {

constexpr uint64_t fourGiB = uint64_t{1} << 32;
constexpr size_t dataPieceSize = 1 << 16;

constexpr const char* damagedPayload = "is a damaged Quendra payload: ";

// A file that is not a PE image is read as a bare payload only when it
// starts like one.
bool startsLikeAPayload(const ByteSource& file) {
    unsigned char head[2] = {};
    return file.readAt(0, head, sizeof head) && isZlibHeader(head);
}

// The request's sink, noting whether a failure was its own rather than the
// package's: the sink's come as they are.
class NotingSink : public PackageSink {
public:
    explicit NotingSink(PackageSink& sink) : sink_(sink) {}
    bool failed() const { return failed_; }

    Status header(const InspectedPackage& package) override { return noted(sink_.header(package)); }
    Status tableEntry(const InspectedEntry& item) override { return noted(sink_.tableEntry(item)); }
    Status table(const InspectedPackage& package) override { return noted(sink_.table(package)); }
    Status entryStart(const InspectedEntry& item) override { return noted(sink_.entryStart(item)); }
    Status data(const unsigned char* bytes, size_t size) override { return noted(sink_.data(bytes, size)); }
    Status entryEnd(const InspectedEntry& item) override { return noted(sink_.entryEnd(item)); }

private:
    Status noted(Status status) {
        failed_ = failed_ || !status;
        return status;
    }

    PackageSink& sink_;
    bool failed_ = false;
};

uint64_t tableEnd(uint32_t fileCount) { return uint64_t{packageHeaderSize} + uint64_t{packageEntrySize} * fileCount; }

Status shortTable(uint32_t fileCount) {
    return Status::failure("the entry table of " + std::to_string(fileCount) +
                           " entries runs past the end of the package");
}

// The records as they lie in the package (little-endian, as the host).
PackageHeader headerOf(const unsigned char* bytes) {
    PackageHeader header{};
    std::memcpy(&header, bytes, packageHeaderSize);
    return header;
}

PackageEntry entryOf(const unsigned char* bytes) {
    PackageEntry entry{};
    std::memcpy(&entry, bytes, packageEntrySize);
    return entry;
}

// The header and the entries of a package, in order, from the start of its
// payload; the table's CRC-32 tells a second read that it read the same.
class TableReader {
public:
    TableReader(const ByteSource& file, uint64_t offset, uint64_t length) : stream_(file, offset, length) {}

    PayloadStream& stream() { return stream_; }

    // The header; fails on a package that cannot hold its table.
    Status readHeader(PackageHeader& header) {
        Status status = stream_.start();
        if (!status) return status;
        unsigned char bytes[packageHeaderSize];
        size_t got = 0;
        status = stream_.readFully(bytes, sizeof bytes, got);
        if (!status) return status;
        if (got == 0) return Status::failure("the package is empty");
        if (got < sizeof bytes) return Status::failure("the package is shorter than its 264-byte header");
        check_ = crc32(check_, bytes, sizeof bytes);
        header = headerOf(bytes);
        fileCount_ = header.fileCount;
        dataOffset_ = tableEnd(fileCount_);
        if (fileCount_ == 0) return Status::failure("the package holds no files (fileCount 0)");
        // The package stays below 4 GiB: a longer table cannot fit.
        if (tableEnd(fileCount_) >= fourGiB) return shortTable(fileCount_);
        return Status::success();
    }

    // The next entry, with where its data starts.
    Status next(InspectedEntry& item) {
        unsigned char bytes[packageEntrySize];
        size_t got = 0;
        Status status = stream_.readFully(bytes, sizeof bytes, got);
        if (!status) return status;
        if (got < sizeof bytes) return shortTable(fileCount_);
        check_ = crc32(check_, bytes, sizeof bytes);
        item = InspectedEntry{entryOf(bytes), static_cast<uint32_t>(dataOffset_), {}};
        dataOffset_ += item.entry.sizeLow;
        return Status::success();
    }

    // Whether the rest of the table is there, read through: a table that
    // runs past the package's end explains a fault better than its entries.
    bool restIsThere(uint32_t read) {
        unsigned char bytes[packageEntrySize];
        for (uint32_t i = read; i < fileCount_; ++i) {
            size_t got = 0;
            if (!stream_.readFully(bytes, sizeof bytes, got) || got < sizeof bytes) return false;
        }
        return true;
    }

    // The CRC-32 of the header and the entries read.
    uint32_t check() const { return static_cast<uint32_t>(check_); }

private:
    PayloadStream stream_;
    uLong check_ = crc32(0, nullptr, 0);
    uint32_t fileCount_ = 0;
    uint64_t dataOffset_ = 0;
};

// The checks of one entry's fields that stop the read, at the first fault.
Status checkBounds(uint32_t index, const InspectedEntry& item, int codePage) {
    const PackageEntry& entry = item.entry;
    const auto fault = [&](const std::string& text) {
        return Status::failure(entryLabel(index, entry, codePage) + ": " + text);
    };
    if (entry.entryIndex != index) return fault("entryIndex is " + std::to_string(entry.entryIndex));
    if (entry.sizeHigh != 0) return fault("sizeHigh is " + std::to_string(entry.sizeHigh) + ", not 0");
    if (entry.sizeLow == 0) return fault("the size is 0");
    return Status::success();
}

// Entries whose names differ only in letter case, in bounded memory. Each
// pass keeps 8 bytes per entry of its share of the keys (40 bits of the
// key's SHA-256 and the entry's index, which fits 24 bits in a package below
// 4 GiB); the first pass runs during the read, the others read the table
// again. Entries whose hashes meet are then compared by their keys, in
// reads of the table of a few thousand such pairs each, until a hundred
// are found; a package with more than a million such pairs is refused as
// one that cannot be checked.
class CaseClashFinder {
public:
    static constexpr uint32_t entriesPerPass = 1u << 20;
    static constexpr size_t pairsPerRead = 4096;
    static constexpr size_t mostPairs = 1u << 20;
    static constexpr int indexBits = 24;

    CaseClashFinder(uint32_t fileCount, int codePage)
        : shares_((fileCount + entriesPerPass - 1) / entriesPerPass), codePage_(codePage) {}

    // An entry of the first read, whose name the stub takes, and its key.
    void add(uint32_t index, const std::string& key) { take(index, key, 0); }

    // The other passes, then the clashes, into `problems`.
    Status finish(const ByteSource& file, const InspectedPackage& package, std::vector<Problem>& problems) {
        collect();
        for (uint32_t share = 1; share < shares_; ++share) {
            Status status = readTableAgain(file, package, [&](const InspectedEntry& item) {
                const std::string name = fieldText(item.entry.fileName);
                if (storedNameProblem(name, codePage_) == NameProblem::none)
                    take(item.entry.entryIndex, storedNameKey(name, codePage_), share);
                return Status::success();
            });
            if (!status) return status;
            collect();
        }
        std::sort(pairs_.begin(), pairs_.end());
        ProblemTally clashes("entries whose names differ only in letter case from an earlier entry's");
        size_t start = 0;
        for (; start < pairs_.size() && !clashes.full(); start += pairsPerRead) {
            Status status = confirm(file, package, start, clashes);
            if (!status) return status;
        }
        clashes.addTo(problems);
        if (start < pairs_.size())
            problems.push_back({"", "and up to " + std::to_string(pairs_.size() - start) +
                                        " more entries whose names may differ only in letter case (not checked)"});
        if (overflow_)
            problems.push_back({"", "more than " + std::to_string(mostPairs) +
                                        " entries may have names that differ only in letter case from others: too "
                                        "many to check each"});
        return Status::success();
    }

private:
    struct Pair {
        uint32_t later, earlier;
        bool operator<(const Pair& other) const { return later < other.later; }
    };

    // From SHA-256, so that no file can make many keys meet by design.
    static uint64_t hashOf(const std::string& key) {
        const Sha256::Digest digest = Sha256::of(reinterpret_cast<const unsigned char*>(key.data()), key.size());
        uint64_t hash = 0;
        for (size_t i = 0; i < 8; ++i) hash = (hash << 8) | digest[i];
        return hash;
    }

    void take(uint32_t index, const std::string& key, uint32_t share) {
        const uint64_t hash = hashOf(key);
        if ((hash & 0xFFFFFF) % shares_ != share) return;
        records_.push_back((hash >> indexBits << indexBits) | index);
    }

    // Each record whose hash an earlier entry's record has makes a pair.
    void collect() {
        std::sort(records_.begin(), records_.end());
        const uint64_t indexMask = (uint64_t{1} << indexBits) - 1;
        for (size_t i = 1, first = 0; i < records_.size(); ++i) {
            if (records_[i] >> indexBits != records_[first] >> indexBits) {
                first = i;
                continue;
            }
            overflow_ = overflow_ || pairs_.size() == mostPairs;
            if (overflow_) break;
            pairs_.push_back({static_cast<uint32_t>(records_[i] & indexMask),
                              static_cast<uint32_t>(records_[first] & indexMask)});
        }
        std::vector<uint64_t>().swap(records_);
    }

    // The pairs from `start` on, a read's worth, compared by their keys.
    Status confirm(const ByteSource& file, const InspectedPackage& package, size_t start, ProblemTally& clashes) {
        const size_t end = std::min(pairs_.size(), start + pairsPerRead);
        std::vector<std::string> laterKeys(end - start), earlierKeys(end - start), labels(end - start);
        std::multimap<uint32_t, size_t> laterAt, earlierAt;  // an entry's index -> its pairs in the batch
        for (size_t k = start; k < end; ++k) {
            laterAt.emplace(pairs_[k].later, k - start);
            earlierAt.emplace(pairs_[k].earlier, k - start);
        }
        Status status = readTableAgain(file, package, [&](const InspectedEntry& item) {
            const uint32_t index = item.entry.entryIndex;
            const auto later = laterAt.equal_range(index), earlier = earlierAt.equal_range(index);
            if (later.first == later.second && earlier.first == earlier.second) return Status::success();
            const std::string key = storedNameKey(fieldText(item.entry.fileName), codePage_);
            for (auto at = later.first; at != later.second; ++at) {
                laterKeys[at->second] = key;
                labels[at->second] = entryLabel(index, item.entry, codePage_);
            }
            for (auto at = earlier.first; at != earlier.second; ++at) earlierKeys[at->second] = key;
            return Status::success();
        });
        if (!status) return status;
        for (size_t k = start; k < end; ++k)
            if (laterKeys[k - start] == earlierKeys[k - start])
                clashes.add({"", labels[k - start] + ": the name differs only in letter case from entry " +
                                     std::to_string(pairs_[k].earlier)});
        return Status::success();
    }

    uint32_t shares_;
    int codePage_;
    std::vector<uint64_t> records_;
    std::vector<Pair> pairs_;
    bool overflow_ = false;
};

// What the table must show: every name under the stub's own rule, no two
// that differ only in letter case, a launch name that matches an entry,
// every entry's bounds.
class TableChecks {
public:
    explicit TableChecks(const InspectedPackage& package)
        : codePage_(package.codePage),
          launch_(fieldText(package.header.launchName)),
          launchKey_(storedNameKey(launch_, codePage_)),
          names_("entries whose names the stub refuses"),
          clashes_(package.header.fileCount, codePage_) {
        const NameProblem problem = launch_.empty() ? NameProblem::none : storedNameProblem(launch_, codePage_);
        if (problem != NameProblem::none) launchProblem_ = "the launch name " + describeNameProblem(problem);
        launchFound_ = launch_.empty();
    }

    Status entry(uint32_t index, const InspectedEntry& item) {
        const std::string name = fieldText(item.entry.fileName);
        const NameProblem problem = storedNameProblem(name, codePage_);
        const std::string key = storedNameKey(name, codePage_);
        const size_t length = windowsNameLength(name, codePage_);
        if (problem != NameProblem::none)
            names_.add({"", entryLabel(index, item.entry, codePage_) + ": the name " + describeNameProblem(problem)});
        else if (length > longestInstallableName)
            names_.add({"", entryLabel(index, item.entry, codePage_) + ": the name " +
                                describeUninstallableLength(length)});
        if (problem == NameProblem::none) clashes_.add(index, key);
        launchFound_ = launchFound_ || key == launchKey_;
        return checkBounds(index, item, codePage_);
    }

    // What the whole table shows, once it is read.
    Status finish(const ByteSource& file, const InspectedPackage& package) {
        std::vector<Problem> problems;
        if (!launchProblem_.empty()) problems.push_back({"", launchProblem_});
        names_.addTo(problems);
        Status status = clashes_.finish(file, package, problems);
        if (!status) return status;
        if (!problems.empty()) return Status::of(problems);
        if (!launchFound_) return Status::failure("the launch name '" + launch_ + "' matches no entry");
        return Status::success();
    }

    // The problems found so far, with the fault that stopped the read.
    Status stopped(const Status& fault) const {
        std::vector<Problem> problems;
        if (!launchProblem_.empty()) problems.push_back({"", launchProblem_});
        names_.addTo(problems);
        addProblems(fault, problems);
        return Status::of(problems);
    }

private:
    int codePage_;
    std::string launch_, launchKey_, launchProblem_;
    bool launchFound_ = false;
    ProblemTally names_;
    CaseClashFinder clashes_;
};

// A fault of the stream, placed: what it damages, where inflation failed.
Status placedFault(const std::string& what, const PayloadStream& stream, const Status& fault) {
    return prefixed(what + " (the stream fails at package byte " + std::to_string(stream.produced()) + "): ", fault);
}

// Reads the table through `reader`, checked, handing each entry on.
Status readTable(const ByteSource& file, TableReader& reader, PackageSink& sink, InspectedPackage& result) {
    TableChecks checks(result);
    for (uint32_t i = 0; i < result.header.fileCount; ++i) {
        InspectedEntry item;
        Status status = reader.next(item);
        if (!status && reader.stream().failed())
            return placedFault("the entry table is damaged from entry " + std::to_string(i) + " on",
                               reader.stream(), status);
        if (!status) return status;
        status = checks.entry(i, item);
        if (!status) return reader.restIsThere(i + 1) ? checks.stopped(status) : shortTable(result.header.fileCount);
        result.fileCount = i + 1;
        result.dataBytes += item.entry.sizeLow;
        status = sink.tableEntry(item);
        if (!status) return status;
    }
    result.packageSize = tableEnd(result.fileCount) + result.dataBytes;
    result.tableCheck = reader.check();
    return checks.finish(file, result);
}

// What the entries' data must show: for an installer that records them,
// the CRC-32 of each (read a block at a time as the entries pass); the
// faults of the stream placed in the entry they fall in. A damaged entry
// is named exactly by its checksum; without the record (a bare payload),
// where the stream fails is all that tells, and the damage may lie before.
class DataChecks {
public:
    DataChecks(const ByteSource& file, const InspectedPackage& package)
        : file_(file), package_(package), damaged_("entries whose data is damaged") {}

    // Fails when the record does not hold one checksum per entry.
    Status start() {
        if (!package_.hasChecksums) return Status::success();
        unsigned char count[4] = {};
        if (package_.checksumsSize != 4 + uint64_t{4} * package_.fileCount ||
            !file_.readAt(package_.checksumsOffset, count, sizeof count) || get32(count) != package_.fileCount)
            return Status::failure("its record of the entries' checksums (" + std::string(QUENDRA_CHECKSUMS_TYPE) +
                                   " " + std::to_string(QUENDRA_CHECKSUMS_ID) + ") does not hold one for each of its " +
                                   std::to_string(package_.fileCount) +
                                   (package_.fileCount == 1 ? " entry" : " entries"));
        return Status::success();
    }

    bool recorded() const { return package_.hasChecksums; }

    // Entry `index`'s data, whole, gave `checksum`.
    Status entryRead(uint32_t index, const std::string& label, uint32_t checksum) {
        if (!recorded()) return Status::success();
        uint32_t expected = 0;
        if (!recordedAt(index, expected)) return Status::failure("its record of the entries' checksums cannot be read");
        if (expected == checksum) return Status::success();
        char text[96];
        std::snprintf(text, sizeof text, "its data is damaged: its CRC-32 is 0x%08X, the installer records 0x%08X",
                      checksum, expected);
        if (damaged_.empty()) firstDamaged_ = label;
        damaged_.add({"", label + ": " + text});
        return Status::success();
    }

    // A fault of the stream in the data of the entry `label`.
    Status streamFault(const std::string& label, const PayloadStream& stream, const Status& fault) const {
        std::vector<Problem> problems;
        damaged_.addTo(problems);
        std::string lead = label + (recorded() && damaged_.empty() ? " is the first entry damaged: " : ": ") +
                           "the stream fails in its data (at package byte " + std::to_string(stream.produced());
        if (!recorded()) lead += "; a payload records no checksum of each entry, so the damage may lie before it";
        addProblems(prefixed(lead + "): ", fault), problems);
        return Status::of(problems);
    }

    // The outcome, once the stream's end was read with `ending`.
    Status finish(const PayloadStream& stream, const Status& ending) const {
        std::vector<Problem> problems;
        if (ending.ok() && !damaged_.empty())
            return Status::failure("the entries' data does not match the checksums the installer records (" +
                                   firstDamaged_ + " first), but the stream's Adler-32 vouches for it: the record (" +
                                   std::string(QUENDRA_CHECKSUMS_TYPE) + " " + std::to_string(QUENDRA_CHECKSUMS_ID) +
                                   ") is damaged");
        damaged_.addTo(problems);
        if (!stream.checksumFailed()) {
            addProblems(ending, problems);
        } else if (!recorded()) {
            addProblems(prefixed("every entry was read, but the data of one or more is damaged (the Adler-32 that "
                                 "ends the stream, its one check of all the data, cannot tell which): ",
                                 ending),
                        problems);
        } else if (damaged_.empty()) {
            addProblems(prefixed("every entry's data matches its recorded CRC-32, but the Adler-32 that ends the "
                                 "stream does not: its end is damaged: ",
                                 ending),
                        problems);
        } else {
            addProblems(ending, problems);
        }
        return Status::of(problems);
    }

private:
    static constexpr uint32_t perBlock = 16384;

    bool recordedAt(uint32_t index, uint32_t& checksum) {
        const uint32_t first = index / perBlock * perBlock;
        if (block_.empty() || blockFirst_ != first) {
            const uint32_t count = std::min(perBlock, package_.fileCount - first);
            block_.resize(size_t{4} * count);
            if (!file_.readAt(package_.checksumsOffset + 4 + uint64_t{4} * first, block_.data(), block_.size()))
                return false;
            blockFirst_ = first;
        }
        checksum = get32(&block_[size_t{4} * (index - first)]);
        return true;
    }

    const ByteSource& file_;
    const InspectedPackage& package_;
    ProblemTally damaged_;
    std::string firstDamaged_;
    std::vector<unsigned char> block_;
    uint32_t blockFirst_ = 0;
};

// Each entry's data from `stream`, the entry itself read again by `cursor`.
Status readData(PayloadStream& stream, TableReader& cursor, const InspectRequest& request, PackageSink& sink,
                const InspectedPackage& result, DataChecks& checks) {
    std::vector<unsigned char> piece(dataPieceSize);
    PackageHeader header{};
    Status status = checks.start();
    if (status) status = cursor.readHeader(header);
    for (uint32_t i = 0; status && i < result.fileCount; ++i) {
        InspectedEntry item;
        status = cursor.next(item);
        if (status) status = sink.entryStart(item);
        const std::string label = status ? entryLabel(i, item.entry, result.codePage) : std::string();
        Sha256 hash;
        uLong checksum = crc32(0, nullptr, 0);
        for (uint32_t left = item.entry.sizeLow; status && left > 0;) {
            size_t got = 0;
            status = stream.read(piece.data(), std::min<size_t>(left, piece.size()), got);
            if (!status && stream.failed()) return checks.streamFault(label, stream, status);
            if (status && got == 0)
                return Status::failure(label + ": the data runs past the end of the package (" +
                                       countOf(item.entry.sizeLow, "byte") + " at offset " +
                                       std::to_string(item.dataOffset) + ", package " +
                                       std::to_string(stream.produced()) + " bytes)");
            if (!status) break;
            if (request.digests) hash.add(piece.data(), got);
            if (checks.recorded()) checksum = crc32(checksum, piece.data(), static_cast<uInt>(got));
            status = sink.data(piece.data(), got);
            left -= static_cast<uint32_t>(got);
        }
        if (status) status = checks.entryRead(i, label, static_cast<uint32_t>(checksum));
        if (!status) break;
        if (request.digests) item.sha256 = hash.finish();
        status = sink.entryEnd(item);
    }
    if (!status) return status;
    if (cursor.check() != result.tableCheck) return Status::failure("the file changed while it was read");
    return Status::success();
}

// What follows the last entry's data: nothing.
Status readTrailing(PayloadStream& stream) {
    std::vector<unsigned char> piece(dataPieceSize);
    uint64_t trailing = 0;
    for (;;) {
        size_t got = 0;
        Status status = stream.read(piece.data(), piece.size(), got);
        if (!status) return status;
        if (got == 0) break;
        trailing += got;
    }
    if (trailing != 0)
        return Status::failure("the package has " + std::to_string(trailing) + " bytes after the last entry's data");
    return Status::success();
}

// Keeps every entry, for inspectFile.
class EntryKeeper : public PackageSink {
public:
    explicit EntryKeeper(std::vector<InspectedEntry>& entries) : entries_(entries) {}
    Status tableEntry(const InspectedEntry& entry) override {
        entries_.push_back(entry);
        return Status::success();
    }
    Status entryEnd(const InspectedEntry& entry) override {
        entries_[entry.entry.entryIndex].sha256 = entry.sha256;
        return Status::success();
    }

private:
    std::vector<InspectedEntry>& entries_;
};

Status readFacts(const ByteSource& file, const InspectRequest& request, InspectedPackage& result) {
    unsigned char magic[2] = {};
    result.fromInstaller = file.readAt(0, magic, sizeof magic) && magic[0] == 'M' && magic[1] == 'Z';
    InstallerFacts facts;
    facts.payloadSize = file.size();
    if (result.fromInstaller) {
        Status status = readInstallerFacts(file, facts);
        if (!status) return status;
        result.recordedCodePage = facts.recordedCodePage;
        result.architecture = facts.architecture;
        result.activeCodePage = facts.activeCodePage;
    } else if (!startsLikeAPayload(file)) {
        return Status::failure("is not a Windows executable (nor a Quendra payload)");
    }
    // Without a recorded code page, a manifest that declares UTF-8 says how
    // the names are written.
    const int declared = namesUtf8(result.activeCodePage) ? utf8CodePage : -1;
    const int recorded = result.recordedCodePage >= 0 ? result.recordedCodePage : declared;
    result.codePage = request.useRecorded && recorded >= 0 ? recorded : request.codePage;
    if (!isKnownCodePage(result.codePage))
        return Status::failure("records its names in code page " + std::to_string(result.codePage) +
                               ", which this system does not know");
    result.payloadOffset = facts.payloadOffset;
    result.payloadSize = facts.payloadSize;
    result.hasChecksums = facts.hasChecksums;
    result.checksumsOffset = facts.checksumsOffset;
    result.checksumsSize = facts.checksumsSize;
    result.payloadFound = true;
    return Status::success();
}

}  // namespace

std::string fieldText(const char* field) {
    const void* nul = std::memchr(field, '\0', packageNameSize);
    const size_t length = nul ? static_cast<size_t>(static_cast<const char*>(nul) - field) : packageNameSize;
    return std::string(field, length);
}

std::string entryLabel(uint32_t index, const PackageEntry& entry, int codePage) {
    return "entry " + std::to_string(index) + " (" + quotedName(fieldText(entry.fileName), codePage) + ")";
}

Status PackageSink::header(const InspectedPackage&) { return Status::success(); }
Status PackageSink::tableEntry(const InspectedEntry&) { return Status::success(); }
Status PackageSink::table(const InspectedPackage&) { return Status::success(); }
Status PackageSink::entryStart(const InspectedEntry&) { return Status::success(); }
Status PackageSink::data(const unsigned char*, size_t) { return Status::success(); }
Status PackageSink::entryEnd(const InspectedEntry&) { return Status::success(); }

Status inspectSource(const ByteSource& file, const InspectRequest& request, InspectedPackage& result) {
    result = InspectedPackage{};
    Status status = readFacts(file, request, result);
    if (!status) return status;
    PackageSink ignored;
    NotingSink sink(request.sink ? *request.sink : ignored);
    TableReader reader(file, result.payloadOffset, result.payloadSize);
    status = reader.readHeader(result.header);
    if (!status && reader.stream().failed())
        status = placedFault("the package's header is damaged", reader.stream(), status);
    if (status) status = sink.header(result);
    if (status) status = readTable(file, reader, sink, result);
    if (status) status = sink.table(result);
    if (status && request.wholePackage) {
        TableReader cursor(file, result.payloadOffset, result.payloadSize);
        DataChecks checks(file, result);
        status = readData(reader.stream(), cursor, request, sink, result, checks);
        if (status) status = checks.finish(reader.stream(), readTrailing(reader.stream()));
    }
    if (status || sink.failed()) return status;
    return prefixed(result.fromInstaller ? damagedInstaller : damagedPayload, status);
}

Status inspectFile(const Bytes& file, int codePage, InspectedPackage& result, bool useRecorded) {
    std::vector<InspectedEntry> entries;
    EntryKeeper keeper(entries);
    InspectRequest request;
    request.codePage = codePage;
    request.useRecorded = useRecorded;
    request.digests = true;
    request.sink = &keeper;
    const Status status = inspectSource(MemorySource(file), request, result);
    result.entries = std::move(entries);
    return status;
}

Status readTableAgain(const ByteSource& file, const InspectedPackage& package, const EntryVisitor& visit) {
    TableReader reader(file, package.payloadOffset, package.payloadSize);
    PackageHeader header{};
    Status status = reader.readHeader(header);
    for (uint32_t i = 0; status && i < package.fileCount; ++i) {
        InspectedEntry item;
        status = reader.next(item);
        if (status) status = visit(item);
    }
    if (!status) return status;
    if (reader.check() != package.tableCheck) return Status::failure("the file changed while it was read");
    return Status::success();
}
