/*
 * Plans a flat package from one folder, then compresses it into a payload in memory. planPackage
 * turns each folder item into either a SourceFile of the plan or a line in a list of problems, so
 * a single run reports all it finds. compressPackage takes a plan that succeeded, writes the
 * header and the entry table from it, then reads the files again for their data. Because sizes and
 * times enter the table before any data is read, readSourceFile checks each file against the plan
 * after reading it. readEveryFile makes the same pass over the files without storing anything.
 */
#include "PackageWriter.h"

#include <algorithm>
#include <functional>
#include <map>

#include <zlib.h>

#include "HostFiles.h"
#include "NameDisplay.h"
#include "PackageEncoder.h"
#include "PayloadEncoder.h"
#include "InstallerFacts.h"

namespace {

// The bound for one file and for the whole package. Sizes are kept in 64 bits until they pass it,
// since the table takes them as 32-bit values.
constexpr uint64_t fourGiB = uint64_t{1} << 32;
constexpr size_t readBufferSize = 1 << 18;

// The stub waits this long for a close at each of its polls: one after every
// file and a few more beside them. A run of at least longRunWarningSeconds
// is worth a warning.
constexpr unsigned closePollMilliseconds = QUENDRA_CANCEL_POLL_MS;
constexpr unsigned pollsBesideFiles = QUENDRA_POLLS_BESIDE_FILES;
constexpr unsigned longRunWarningSeconds = 30;

// The least time the stub takes to install `fileCount` files, in milliseconds.
uint64_t leastRunMilliseconds(size_t fileCount) {
    // The sum is widened to 64 bits before the multiplication, so a large file count cannot wrap
    // it.
    return (uint64_t{pollsBesideFiles} + fileCount) * closePollMilliseconds;
}

// A symbolic link is packed as the regular file it points to only when the
// options say so; else it is refused, naming where it points.
Status checkLink(const host::FolderItem& item, const std::string& path, bool followLinks) {
    const std::string link = "is a symbolic link to " + item.linkText;
    // A missing target, a folder or a special file is refused whatever the options say;
    // followLinks decides only for a link to a regular file.
    switch (item.targetKind) {
    case host::ItemKind::missing:
        return Status::failure(path, link + (item.linkLoops ? ", whose chain of links goes round in a loop"
                                                            : ", which does not exist"));
    case host::ItemKind::folder: return Status::failure(path, link + ", a folder; the package holds files only (flat)");
    case host::ItemKind::file:
        if (followLinks) return Status::success();
        return Status::failure(path, link + "; give --dereference to pack the file it points to");
    default: return Status::failure(path, link + ", which is not a regular file");
    }
}

Status checkKind(const host::FolderItem& item, const std::string& path, bool followLinks) {
    // Links go first: for them the kind of the target decides, and the last test below would
    // refuse every link as not a regular file.
    if (item.kind == host::ItemKind::link) return checkLink(item, path, followLinks);
    if (item.kind == host::ItemKind::folder)
        return Status::failure(path, "is a folder; the package holds files only (flat)");
    if (item.kind != host::ItemKind::file) return Status::failure(path, "is not a regular file");
    return Status::success();
}

// Fills `file` step by step and stops at the item's first fault, so after a failure it is only
// partly filled and the caller must drop it. The kind comes first, so nothing is asked of a folder
// or a refused link.
Status checkFile(const host::FolderItem& item, const FolderName& name, const std::string& path,
                 const PackageOptions& options, SourceFile& file) {
    Status status = checkKind(item, path, options.followLinks);
    if (!status) return status;
    // Kept in the record because readSourceFile must later open the file in the same way as it was
    // checked here.
    file.throughLink = item.kind == host::ItemKind::link;
    host::FileInfo info;
    status = host::readFileInfo(path, info, file.throughLink);
    if (!status) return status;
    if (info.size == 0) return Status::failure(path, "is empty; the installer cannot carry an empty file");
    // Exactly 4 GiB is refused too: compressPackage casts the size to 32 bits, where 4294967296
    // would become 0.
    if (info.size >= fourGiB) return Status::failure(path, "is 4 GiB or larger");
    file.size = info.size;
    file.creation = info.times.creation;
    file.lastAccess = info.times.lastAccess;
    // plannedWrite keeps the file's real write time. applyTimeOptions may change lastWrite
    // afterwards, and checkUnchanged needs the unchanged value to compare with.
    file.lastWrite = file.plannedWrite = info.times.lastWrite;
    status = checkStorable(name);
    if (!status) return aboutPath(path, status);
    file.name = name;
    // Opened without reading, so that a file which cannot be opened is reported with the other
    // problems of the folder instead of stopping the compression later.
    host::InputFile input;
    status = input.open(path, file.throughLink);
    if (!status) return status;
    file.path = path;
    return Status::success();
}

// One line for each name whose `key` an earlier name has: `describe` tells
// how the two names meet.
template <typename Describe>
void findNamesOfOneKey(const std::vector<FolderName>& names, std::string FolderName::*key, const std::string& folder,
                       Describe describe, std::vector<Problem>& found) {
    // Maps each key to the first name that had it. emplace leaves an existing entry alone, so
    // later names are all compared with that first one: A.TXT, A.txt and a.txt give two lines,
    // both naming A.TXT.
    std::map<std::string, std::string> seen;
    for (const FolderName& name : names) {
        const auto inserted = seen.emplace(name.*key, name.name);
        if (!inserted.second)
            found.push_back({host::joinPath(folder, name.name), describe(name.name, inserted.first->second)});
    }
}

// Every pair of names that differ only in letter case, one line each.
void findCaseClashes(const std::vector<FolderName>& names, const std::string& folder,
                     std::vector<Problem>& problems) {
    findNamesOfOneKey(names, &FolderName::foldKey, folder, [&](const std::string&, const std::string& earlier) {
        return "differs only in letter case from " + host::joinPath(folder, earlier);
    }, problems);
}

// Names that are one after Unicode normalisation: Windows keeps both files,
// but nobody can tell their names apart, so both are spelt out.
void warnAboutLookAlikeNames(const std::vector<FolderName>& names, const std::string& folder,
                             std::vector<Problem>& warnings) {
    findNamesOfOneKey(names, &FolderName::lookKey, folder, [&](const std::string& name, const std::string& earlier) {
        return "is the same name as " + host::joinPath(folder, earlier) +
               " after Unicode normalisation (NFC and NFD): \"" + codePointSpelling(name) + "\" against \"" +
               codePointSpelling(earlier) + "\"; Windows keeps both files, but their names look the same";
    }, warnings);
}

// The times as the options store them.
void applyTimeOptions(const PackageOptions& options, const std::optional<FileTime>& latestTime, SourceFile& file) {
    // This comes before the limit below, so a write time copied into the other two fields is
    // limited as well.
    if (options.writeTimeOnly) file.creation = file.lastAccess = file.lastWrite;
    if (!latestTime) return;
    // Times are only moved back, never forward: with a limit of 100, the times 90, 120 and 100
    // become 90, 100 and 100.
    const uint64_t latest = fileTimeValue(*latestTime);
    for (FileTime* time : {&file.creation, &file.lastAccess, &file.lastWrite})
        if (fileTimeValue(*time) > latest) *time = *latestTime;
}

// A launch name that matches a refused file is not reported again.
bool matchesRefusedName(const FolderName& launch, const std::vector<FolderName>& names, const PackagePlan& plan) {
    // A name counts as refused when no file of the plan bears it. The caller then leaves out
    // "matches no file", because the refusal of that file is already among the problems.
    for (const FolderName& name : names) {
        if (name.foldKey != launch.foldKey) continue;
        bool packed = false;
        for (const SourceFile& file : plan.files) packed = packed || file.name.name == name.name;
        if (!packed) return true;
    }
    return false;
}

// The match ignores letter case, but the plan takes the stored spelling of the file, not the one
// the user typed. An empty launch name is allowed and leaves storedLaunchName untouched.
Status findLaunchName(const PackageOptions& options, const FolderName& launch, PackagePlan& plan) {
    if (options.launchName.empty()) return Status::success();
    // Tested before the search, so a name that the code page cannot hold is reported as that and
    // not as a missing file.
    if (!launch.encoding) return prefixed("launch name '" + options.launchName + "' ", launch.encoding);
    for (const SourceFile& file : plan.files) {
        if (file.name.foldKey == launch.foldKey) {
            plan.storedLaunchName = file.name.stored;
            return Status::success();
        }
    }
    return Status::failure("launch name '" + options.launchName + "' matches no file in " + options.folder);
}

// Names that fit only where the user's name is short (longer ones are refused).
void warnAboutLongNames(PackagePlan& plan) {
    for (const SourceFile& file : plan.files) {
        // Counted as Windows counts the name, not in stored bytes; checkStorable has already
        // refused names above longestInstallableName.
        const size_t length = file.name.windowsLength;
        if (length > longestNameForLongFolders)
            plan.warnings.push_back(
                {file.path, "the name is " + std::to_string(length) + " characters: where the temporary folder is "
                                "long (C:\\Users\\ and a user name of 20 letters, " +
                                std::to_string(longExtractionFolder) + " characters with " QUENDRA_FOLDER_NAME
                                "\\), its path passes Windows' limit of " + std::to_string(windowsPathLimit) +
                                " and the installer fails; names of up to " +
                                std::to_string(longestNameForLongFolders) + " characters fit there"});
    }
}

// Names outside ASCII in a single-byte code page read right only where it is
// the machine's ANSI code page: one warning, naming the first few.
void warnAboutCodePageNames(const PackageOptions& options, PackagePlan& plan) {
    if (options.codePage == asciiCodePage || options.codePage == utf8CodePage) return;
    constexpr size_t namesShown = 10;
    // Shows at most namesShown names: of 12 it lists ten and adds " and 2 more".
    const auto listed = [](const std::vector<std::string>& names) {
        std::string shown;
        for (size_t i = 0; i < names.size() && i < namesShown; ++i) shown += (i ? ", " : "") + names[i];
        if (names.size() > namesShown) shown += " and " + std::to_string(names.size() - namesShown) + " more";
        return shown;
    };
    // Of them, those whose bytes a single-byte code page reads as a character no name takes.
    std::vector<std::string> names, refusedElsewhere;
    for (const SourceFile& file : plan.files) {
        if (!file.name.outsideAscii) continue;
        names.push_back(file.name.shown);
        // These names are in both lists: the first gives the count of the warning, the second only
        // its added clause.
        if (file.name.singleByteProblem != NameProblem::none) refusedElsewhere.push_back(file.name.shown);
    }
    if (names.empty()) return;
    std::string text = std::to_string(names.size()) + (names.size() == 1 ? " name is" : " names are") +
                       " outside ASCII (" + listed(names) + "): stored in " + describeCodePage(options.codePage) +
                       ", they show as other names on a machine whose ANSI code page is another";
    if (!refusedElsewhere.empty())
        text += ", and where that code page is a single-byte one the installer fails at " +
                std::string(refusedElsewhere.size() == 1 ? "one" : "those") + " whose bytes read there as one of "
                "\\ | < > : \" / ? * (" + listed(refusedElsewhere) + ")";
    plan.warnings.push_back({"", text + "; --codepage utf-8 keeps them on every machine, but needs Windows 10 1903 "
                                        "or later"});
}

// The time is cut to tenths, not rounded: 30250 ms reads "30.2 s", so "at least" stays true. A run
// of exactly 30 seconds already warns.
void warnAboutRunTime(const PackageOptions& options, PackagePlan& plan) {
    const uint64_t least = leastRunMilliseconds(plan.files.size());
    if (least < uint64_t{longRunWarningSeconds} * 1000) return;
    plan.warnings.push_back({options.folder, std::to_string(plan.files.size()) +
                                                 " files: the installer takes at least " +
                                                 std::to_string(least / 1000) + "." +
                                                 std::to_string(least % 1000 / 100) + " s (it waits " +
                                                 std::to_string(closePollMilliseconds) +
                                                 " ms for a close after every file)"});
}

using ByteSink = std::function<bool(const unsigned char* data, size_t size)>;

// A file read through must still have the size and write time planned:
// else its stored bytes and times need not belong together.
Status checkUnchanged(const SourceFile& file, host::InputFile& input, uint64_t read) {
    // Asked of the open file and not of its path, so the answer concerns the file whose bytes were
    // just read.
    host::FileInfo now;
    Status status = input.readInfo(now);
    if (!status) return aboutPath(file.path, status);
    const auto changed = [&](const std::string& what) {
        return Status::failure(file.path, "changed while it was read (" + what +
                                              "): pack again once nothing writes to it");
    };
    // Both the bytes read and the present size must match the plan. The message prefers the
    // present size: planned 100 and now 120 gives "then 120", while a size still at 100 with only
    // 80 bytes read gives "then 80".
    if (read != file.size || now.size != file.size)
        return changed("it had " + std::to_string(file.size) + " bytes, then " +
                       std::to_string(now.size != file.size ? now.size : read));
    // Catches a rewrite that left the size as it was.
    if (fileTimeValue(now.times.lastWrite) != fileTimeValue(file.plannedWrite)) return changed("its write time moved");
    return Status::success();
}

// Reads the file through into `sink`, as it was planned.
Status readSourceFile(const SourceFile& file, const ByteSink& sink) {
    // Passes the file on in pieces of at most readBufferSize bytes. The check for changes comes
    // after the sink has had them, so a failure means that whatever the sink built must be thrown
    // away.
    host::InputFile input;
    Status status = input.open(file.path, file.throughLink);
    if (!status) return status;
    std::vector<unsigned char> buffer(readBufferSize);
    uint64_t read = 0;
    for (;;) {
        const long long got = input.read(buffer.data(), buffer.size());
        if (got < 0) return Status::failure(file.path, "read failed: " + host::lastErrorText());
        if (got == 0) break;
        read += static_cast<uint64_t>(got);
        // Stops at the first piece that goes past the planned size, before the sink sees it. The
        // sink thus never gets more bytes than the table declares, and a file that keeps growing
        // cannot hold the loop; checkUnchanged then reports the change.
        if (read > file.size) break;
        if (!sink(buffer.data(), static_cast<size_t>(got))) return Status::failure("compression failed");
    }
    return checkUnchanged(file, input, read);
}

}  // namespace

// Gives only the first fault of a name. The encoding is tested first, since the tests after it
// judge the result of that conversion.
Status checkStorable(const FolderName& name) {
    if (!name.encoding) return prefixed("the name ", name.encoding);
    // A stored name that fills the field exactly is refused, which leaves room for its closing
    // NUL. This counts bytes in the code page, whereas the length test further down counts as
    // Windows does.
    if (name.stored.size() >= packageNameSize)
        return Status::failure("the name is " + std::to_string(name.stored.size()) +
                               " bytes; names must be shorter than 260 bytes");
    if (name.problem != NameProblem::none) return Status::failure("the name " + describeNameProblem(name.problem));
    if (name.windowsLength > longestInstallableName)
        return Status::failure("the name " + describeUninstallableLength(name.windowsLength));
    return Status::success();
}

// storedName is set even when the check fails, so callers must look at the status before using it.
Status storableName(const std::string& utf8Name, int codePage, std::string& storedName) {
    const FolderName name = folderName(utf8Name, codePage);
    storedName = name.stored;
    return checkStorable(name);
}

// Starts from an empty plan. When it fails on the folder's content, the plan still holds the files
// that passed and the warnings, so warnings can be shown beside the problems, but such a plan must
// not be compressed.
Status planPackage(const PackageOptions& options, PackagePlan& plan, const std::optional<FileTime>& latestTime) {
    plan = PackagePlan{};
    if (!host::pathExists(options.folder)) return Status::failure(options.folder, "no such folder");
    if (!host::isFolder(options.folder)) return Status::failure(options.folder, "is not a folder");
    std::vector<host::FolderItem> items;
    Status status = host::listFolder(options.folder, items);
    if (!status) return status;
    // Makes the order of the messages independent of the order in which the folder was listed. It
    // must come before `names` is built, because items[i] and names[i] are used as a pair.
    std::sort(items.begin(), items.end(),
              [](const host::FolderItem& a, const host::FolderItem& b) { return a.name < b.name; });
    // Each name is read once; every check below reads its record.
    std::vector<FolderName> names;
    for (const host::FolderItem& item : items) names.push_back(folderName(item.name, options.codePage));
    const FolderName launch = folderName(options.launchName, options.codePage);
    // Every problem of the folder at once, one line each.
    std::vector<Problem> problems;
    for (size_t i = 0; i < items.size(); ++i) {
        SourceFile file;
        status = checkFile(items[i], names[i], host::joinPath(options.folder, items[i].name), options, file);
        if (!status) {
            addProblems(status, problems);
            // A refused file stays out of the plan, yet its name remains in `names`, where the
            // clash checks and matchesRefusedName still see it.
            continue;
        }
        applyTimeOptions(options, latestTime, file);
        plan.files.push_back(std::move(file));
    }
    // Runs over all names, refused ones included, so a clash shows up now and not only after the
    // other fault has been mended.
    findCaseClashes(names, options.folder, problems);
    if (items.empty()) problems.push_back({options.folder, "holds no files"});
    // Sorted again by stored bytes, which need not follow the order of the UTF-8 names. This is
    // the order of the table, of the data and of the checksums.
    std::sort(plan.files.begin(), plan.files.end(),
              [](const SourceFile& a, const SourceFile& b) { return a.name.stored < b.name.stored; });
    status = findLaunchName(options, launch, plan);
    if (!status && !matchesRefusedName(launch, names, plan)) addProblems(status, problems);
    // The size before compression: header, one entry per file and the data. It is summed in 64
    // bits because files that each stay below 4 GiB can pass it together, as two of 3 GiB do.
    plan.packageSize = uint64_t{packageHeaderSize} + uint64_t{packageEntrySize} * plan.files.size();
    for (const SourceFile& file : plan.files) plan.packageSize += file.size;
    if (plan.packageSize >= fourGiB)
        problems.push_back({options.folder, "the package would be " + std::to_string(plan.packageSize) +
                                                " bytes; it must stay below 4 GiB"});
    // The warnings come beside the problems, of the files that passed.
    warnAboutLookAlikeNames(names, options.folder, plan.warnings);
    warnAboutLongNames(plan);
    warnAboutCodePageNames(options, plan);
    if (!problems.empty()) return Status::of(problems);
    // Comes after the return for problems, since the time depends on the file count and only a
    // plan without refusals has the final one.
    warnAboutRunTime(options, plan);
    return Status::success();
}

// Goes on after a failure, so every unreadable or changed file is reported in one pass, unlike
// compressPackage, which stops at the first.
Status readEveryFile(const PackagePlan& plan) {
    std::vector<Problem> problems;
    const ByteSink discard = [](const unsigned char*, size_t) { return true; };
    for (const SourceFile& file : plan.files) addProblems(readSourceFile(file, discard), problems);
    return Status::of(problems);
}

// Expects a plan for which planPackage succeeded. Header and table go in first, then the data of
// the files in table order, all through one encoder. After a failure the payload may be incomplete
// and must not be used.
Status compressPackage(const PackagePlan& plan, const CompressionSettings& settings, Bytes& payload,
                       const ProgressCallback& progress, std::vector<uint32_t>* checksums) {
    payload.clear();
    // The encoder is given the planned total before any data, which is another reason why each
    // file must deliver exactly its planned size.
    PayloadEncoder encoder(payload, plan.packageSize, settings, progress);
    if (!encoder.ready()) return Status::failure("the compressor could not start");
    Bytes table;
    appendPackageHeader(table, makePackageHeader(static_cast<uint32_t>(plan.files.size()), plan.storedLaunchName));
    for (size_t i = 0; i < plan.files.size(); ++i) {
        const SourceFile& file = plan.files[i];
        // The 32-bit cast loses nothing, as checkFile refused sizes from 4 GiB up. The times are
        // those left by applyTimeOptions, not necessarily the file's own.
        appendPackageEntry(table, makePackageEntry(static_cast<uint32_t>(i), file.creation, file.lastAccess,
                                                   file.lastWrite, static_cast<uint32_t>(file.size),
                                                   file.name.stored));
    }
    if (!encoder.add(table.data(), table.size())) return Status::failure("compression failed");
    // Shared by reference between the sink, which extends it piece by piece, and the loop below,
    // which resets it and collects it for each file.
    uLong checksum = 0;
    const ByteSink compress = [&encoder, &checksum](const unsigned char* data, size_t size) {
        // Taken over the data before compression. The cast to uInt fits because a piece is never
        // larger than readBufferSize.
        checksum = crc32(checksum, data, static_cast<uInt>(size));
        return encoder.add(data, size);
    };
    if (checksums) checksums->clear();
    for (const SourceFile& file : plan.files) {
        // With a null buffer zlib's crc32 returns its starting value. Without this reset, a file's
        // checksum would also cover the files before it.
        checksum = crc32(0, nullptr, 0);
        Status status = readSourceFile(file, compress);
        if (!status) return status;
        // Added only once the file was read whole and found unchanged, so checksums[i] belongs to
        // entry i of the table.
        if (checksums) checksums->push_back(static_cast<uint32_t>(checksum));
    }
    // The stream is complete only after this call, so its failure counts as much as a failed add.
    if (!encoder.finish()) return Status::failure("compression failed");
    return Status::success();
}
