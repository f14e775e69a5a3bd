#include "Journal.h"

#include <cstring>

#include "PackageFormat.h"
#include "TextFormat.h"
#include "stub_ids.h"

namespace {

platform::Kernel& os() { return platform::kernel(); }

const char journalHeader[] = "Quendra journal 1";
const char lineEnd[] = "\r\n";
constexpr int journalLineSize = 16 + 2 * nameBufferSize;

// Cuts `line` at its first tab; returns what follows it, or nullptr.
char* cutField(char* line) {
    char* tab = std::strchr(line, '\t');
    if (!tab) return nullptr;
    *tab = '\0';
    return tab + 1;
}

// The line that ends at `at` (the text's lines are NUL-terminated strings),
// moving `at` to its start; nullptr when no line is left before it.
char* lineBefore(char* text, char*& at) {
    while (at > text && at[-1] == '\0') --at;
    if (at == text) return nullptr;
    while (at > text && at[-1] != '\0') --at;
    return at;
}

}  // namespace

void formatKeptName(char* out, int size, const char* folder, uint32_t number) {
    formatText(out, static_cast<size_t>(size), "%s%08X.kept", folder, number);
}

bool isKeptName(const char* name) {
    for (int i = 0; i < 8; ++i)
        if (!((name[i] >= '0' && name[i] <= '9') || (name[i] >= 'A' && name[i] <= 'F'))) return false;
    return std::strcmp(name + 8, ".kept") == 0;
}

platform::JournalOpening Journal::take(const char* folder) {
    folder_ = folder;
    formatText(path_, sizeof path_, "%s%s", folder, QUENDRA_JOURNAL_NAME);
    // Through a link the journal would be written, and deleted, elsewhere.
    const platform::FoundPath found = os().findPath(path_);
    if (found.kind == platform::PathKind::folder || found.link) return platform::JournalOpening::failed;
    platform::FileHandle file = nullptr;
    const platform::JournalOpening opening = os().openJournal(path_, file);
    if (opening == platform::JournalOpening::opened) file_.reset(file);
    return opening;
}

ReplayResult Journal::replay(JournalOf whose, UndoProgress* progress) {
    whose_ = whose;
    uint32_t length = 0;
    if (!os().fileSize(file_.get(), length) || length == UINT32_MAX) return ReplayResult::failed;
    if (length == 0) return ReplayResult::complete;
    platform::ScopedBlock text;
    text.reset(os().allocateZeroed(length + 1));  // and a NUL after the last byte
    if (!text.get()) return ReplayResult::failed;
    os().seekToStart(file_.get());
    if (!os().readFile(file_.get(), text.get(), length)) return ReplayResult::failed;
    return replayLines(reinterpret_cast<char*>(text.get()), length, progress);
}

ReplayResult Journal::replayLines(char* text, uint32_t length, UndoProgress* progress) {
    char* end = text + length;
    while (end > text && end[-1] != '\n') --end;  // a last line cut short
    if (end == text) return ReplayResult::complete;
    *end = '\0';
    for (char* c = text; c < end; ++c)
        if (*c == '\r' || *c == '\n') *c = '\0';
    if (std::strcmp(text, journalHeader) != 0) return ReplayResult::failed;  // some other file
    uint32_t lines = 0;
    bool done = false;
    for (char* line = text + sizeof journalHeader; line < end; line += std::strlen(line) + 1) {
        if (*line == '\0') continue;
        ++lines;
        done = done || std::strcmp(line, "done") == 0;
    }
    ReplayResult result = ReplayResult::complete;
    uint32_t left = lines;
    bool madeByRun = true;
    char* at = end;
    for (char* line; (line = lineBefore(text, at)) != nullptr && line != text;) {
        if (done) {
            if (!finishLine(line)) result = ReplayResult::keptFilesLeft;
            continue;
        }
        if (progress) progress->undoing(left--, lines);
        if (std::strcmp(line, "failed") == 0) {
            madeByRun = false;
            continue;
        }
        // Every line is undone, even after one that failed: the journal stays
        // for the next run, which undoes what is left.
        if (!undoLine(line, madeByRun)) result = ReplayResult::failed;
        madeByRun = true;
    }
    if (progress) progress->undoing(0, lines);
    return result;
}

bool Journal::undoLine(char* line, bool madeByRun) {
    char* name = cutField(line);
    char path[journalPathSize];
    if (!name) return true;  // "done", or no change
    if (std::strcmp(line, "new") == 0) return !madeByRun || !isOwnFile(name, path) || os().deleteFile(path);
    char* keptName = name;
    name = cutField(keptName);
    if (std::strcmp(line, "kept") != 0 || !name || !isKeptName(keptName) ||
        !isPlainFileName(name, os().nameCoding()))
        return true;
    char keptPath[journalPathSize];
    // Gone: never kept aside, or already put back; the file at the name is the user's.
    if (!isOwnFile(keptName, keptPath)) return true;
    if (isOwnFile(name, path) && madeByRun && !os().deleteFile(path)) return false;
    // What took the name after the rename stays, and so does the kept file.
    return os().moveFile(keptPath, path) || !madeByRun;
}

bool Journal::finishLine(char* line) {
    char* keptName = cutField(line);
    char path[journalPathSize];
    if (std::strcmp(line, "kept") != 0 || !keptName || !cutField(keptName) || !isKeptName(keptName)) return true;
    return !isOwnFile(keptName, path) || os().deleteFile(path);
}

// Builds the path of `name` in the folder; true when a file, not a link, has
// it. The run's own names were files of its own when it wrote them down.
bool Journal::isOwnFile(const char* name, char* path) {
    formatText(path, journalPathSize, "%s%s", folder_, name);
    if (!isPlainFileName(name, os().nameCoding())) return false;
    if (whose_ == JournalOf::thisRun) return os().isFile(path);
    const platform::FoundPath found = os().findPath(path);
    return found.kind == platform::PathKind::file && !found.link;
}

bool Journal::start() {
    char line[journalLineSize];
    formatText(line, sizeof line, "%s%s", journalHeader, lineEnd);
    return os().truncateFile(file_.get()) && append(line);
}

bool Journal::recordNew(const char* name) {
    char line[journalLineSize];
    formatText(line, sizeof line, "new\t%s%s", name, lineEnd);
    return append(line);
}

bool Journal::recordKept(const char* keptName, const char* name) {
    char line[journalLineSize];
    formatText(line, sizeof line, "kept\t%s\t%s%s", keptName, name, lineEnd);
    return append(line);
}

bool Journal::recordFailed() {
    char line[journalLineSize];
    formatText(line, sizeof line, "failed%s", lineEnd);
    return append(line);
}

bool Journal::recordDone() {
    char line[journalLineSize];
    formatText(line, sizeof line, "done%s", lineEnd);
    return append(line);
}

bool Journal::append(const char* line) {
    const uint32_t length = static_cast<uint32_t>(std::strlen(line));
    return os().writeFile(file_.get(), line, length) == length && os().flushFile(file_.get());
}

void Journal::release(bool remove) {
    if (file_) os().releaseJournal(file_.release(), path_, remove);
}
