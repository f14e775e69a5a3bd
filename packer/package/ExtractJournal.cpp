/*
 * Writes and reads back the journal of an extraction, a text file in the staging folder with one
 * record per line. Each record carries the run's nonce, a sequence number, its words and a CRC-32
 * of all that. JournalWriter adds a header, then entries, a commit and a done record, and
 * JournalScan accepts them in that order only. readJournal scans the file once to check it, and
 * again to hand the entries to a visitor if the first scan found it trustworthy. A damaged last
 * record is tolerated as an interrupted write; damage with more lines after it makes the journal
 * untrusted.
 */
#include "ExtractJournal.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

namespace {

// Must keep exactly one space: the scan splits the header into words and expects two.
constexpr const char* journalTitle = "quendra-extract-journal 1";
constexpr size_t longestRecord = 4096;

// Pads with zeros to at least the given digits and never cuts: 10 with 2 digits gives "0a". A
// 64-bit value needs 16 digits at most, so the buffer is large enough.
std::string hexNumber(uint64_t value, int digits) {
    char text[24];
    std::snprintf(text, sizeof text, "%0*llx", digits, static_cast<unsigned long long>(value));
    return text;
}

uint32_t crcOf(const std::string& text) {
    return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(text.data()), static_cast<uInt>(text.size())));
}

// Names are stored in hexadecimal so that a space or line break in one can't split the record: "a
// b" becomes "612062".
std::string hexBytes(const std::string& bytes) {
    std::string hex;
    for (unsigned char c : bytes) hex += hexNumber(c, 2);
    return hex;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Lower-case hexadecimal of at most 16 digits, or decimal.
bool parseNumber(const std::string& text, bool hex, uint64_t& value) {
    // The length limits rule out overflow: 16 hexadecimal digits fill 64 bits exactly, and the
    // largest 19-digit decimal is below 2^64.
    if (text.empty() || text.size() > (hex ? 16 : 19)) return false;
    value = 0;
    for (char c : text) {
        const int digit = hex ? hexDigit(c) : (c >= '0' && c <= '9' ? c - '0' : -1);
        if (digit < 0) return false;
        value = value * (hex ? 16 : 10) + static_cast<uint64_t>(digit);
    }
    return true;
}

bool parseHexBytes(const std::string& hex, std::string& bytes) {
    if (hex.size() % 2 != 0) return false;
    bytes.clear();
    for (size_t i = 0; i < hex.size(); i += 2) {
        const int high = hexDigit(hex[i]), low = hexDigit(hex[i + 1]);
        if (high < 0 || low < 0) return false;
        bytes += static_cast<char>(high * 16 + low);
    }
    return true;
}

// Splits at each single space, so two in a row give an empty field: "a  b" yields three. Stray
// spaces thus upset the field count or a number instead of being ignored.
std::vector<std::string> fieldsOf(const std::string& text) {
    std::vector<std::string> fields;
    size_t start = 0;
    for (;;) {
        const size_t space = text.find(' ', start);
        fields.push_back(text.substr(start, space == std::string::npos ? std::string::npos : space - start));
        if (space == std::string::npos) return fields;
        start = space + 1;
    }
}

// A name the journal may make extract act on: one item directly in the
// destination folder.
bool isPlainName(const std::string& name) {
    // The explicit length 3 makes the null character part of the set; without it the literal would
    // end there and a name containing one would pass.
    return !name.empty() && name != "." && name != ".." && name.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The lines of a file, each with whether it ended in a line end; a line
// longer than any record is cut there.
class LineReader {
public:
    explicit LineReader(host::InputFile& file) : file_(file) {}

    // False at the end of the file; fails the read on an error.
    bool next(std::string& line, bool& ended, bool& failed) {
        line.clear();
        ended = failed = false;
        for (;;) {
            if (at_ == used_) {
                const long long got = file_.read(buffer_, sizeof buffer_);
                if (got < 0) failed = true;
                // At the end of the file, characters already gathered are returned once as a line
                // with ended still false, which marks a record cut short.
                if (got <= 0) return !line.empty();
                at_ = 0;
                used_ = static_cast<size_t>(got);
            }
            const char c = buffer_[at_++];
            if (c == '\n') return ended = true;
            line += c;
            // Keeps a file without line breaks from being gathered into memory whole. The cut line
            // counts as not ended, and whatever follows it is read as a further line.
            if (line.size() > longestRecord) return true;
        }
    }

private:
    host::InputFile& file_;
    char buffer_[1 << 16];
    size_t at_ = 0, used_ = 0;
};

// One reading of the journal: checks each record, and hands the entries to
// `visit` when given.
class JournalScan {
public:
    JournalScan(JournalState& state, const JournalVisitor* visit) : state_(state), visit_(visit) {}

    Status run(const host::Folder& staging) {
        host::InputFile file;
        Status status = file.open(staging, journalName);
        if (!status) return status;
        LineReader lines(file);
        std::string line, badRecord;
        bool ended = false, failed = false;
        while (lines.next(line, ended, failed)) {
            if (!badRecord.empty()) return untrusted(badRecord);  // only the last record may be cut short
            std::string fault;
            // A line without its line end is refused unread, even if its text happens to be
            // complete.
            if (!ended) fault = "a record cut short";
            else status = record(line, fault);
            if (!status) return status;
            if (!fault.empty()) badRecord = "record " + std::to_string(sequence_) + ": " + fault;
        }
        if (failed) return Status::failure(staging.pathOf(journalName), "cannot read: " + host::lastErrorText());
        state_.trusted = true;
        return Status::success();
    }

private:
    // Returns success because a damaged journal is a finding, not a failed read. committed or done
    // may already be set by earlier records, so look at trusted first.
    Status untrusted(const std::string& fault) {
        state_.trusted = false;
        state_.fault = fault;
        return Status::success();
    }

    // `fault` says what is wrong with the record; a failure is `visit`'s.
    Status record(const std::string& line, std::string& fault) {
        const size_t crcAt = line.rfind(' ');
        uint64_t crc = 0;
        // The 9 is the space plus eight checksum digits. The checksum covers everything before
        // that space, just as JournalWriter::add computes it.
        if (crcAt == std::string::npos || line.size() - crcAt != 9 || !parseNumber(line.substr(crcAt + 1), true, crc) ||
            crc != crcOf(line.substr(0, crcAt))) {
            fault = "its checksum is wrong";
            return Status::success();
        }
        const std::vector<std::string> fields = fieldsOf(line.substr(0, crcAt));
        uint64_t nonce = 0, sequence = 0;
        // The number must equal the one expected, so a lost or repeated line shows up: after
        // records 0 and 1, a record numbered 3 is refused.
        if (fields.size() < 3 || fields[0].size() != 16 || !parseNumber(fields[0], true, nonce) ||
            !parseNumber(fields[1], false, sequence) || sequence != sequence_) {
            fault = "not in sequence";
            return Status::success();
        }
        const std::vector<std::string> words(fields.begin() + 2, fields.end());
        // Record 0 sets the nonce that all later records must carry.
        if (sequence_ == 0) {
            if (words.size() != 2 || words[0] + " " + words[1] != journalTitle) fault = "no journal header";
            nonce_ = nonce;
        } else if (nonce != nonce_) {
            fault = "of another run";
        } else if (state_.done) {
            fault = "after the end";
        } else if (words[0] == "entry" && words.size() == 6 && !state_.committed) {
            JournalEntry entry;
            if (!parseEntry(words, entry)) {
                fault = "a damaged entry";
            } else if (visit_ && *visit_) {
                // Counted here because returning the visitor's status skips the increment at the
                // end. A failure from the visitor stops the scan.
                ++sequence_;
                return (*visit_)(entry);
            }
        } else if (words[0] == "commit" && words.size() == 1 && !state_.committed) {
            state_.committed = true;
        } else if (words[0] == "done" && words.size() == 1 && state_.committed) {
            state_.done = true;
        } else {
            fault = "out of order";
        }
        if (fault.empty()) ++sequence_;
        return Status::success();
    }

    // Reads the words in the order addEntry writes them. The index is range-checked before it is
    // narrowed to 32 bits.
    static bool parseEntry(const std::vector<std::string>& words, JournalEntry& entry) {
        uint64_t index = 0;
        if (!parseNumber(words[1], false, index) || index > UINT32_MAX || !parseHexBytes(words[2], entry.name) ||
            !isPlainName(entry.name) || !parseNumber(words[3], true, entry.staged.volume) ||
            !parseNumber(words[4], true, entry.staged.index) || !parseNumber(words[5], false, entry.staged.size))
            return false;
        entry.index = static_cast<uint32_t>(index);
        return true;
    }

    JournalState& state_;
    const JournalVisitor* visit_;
    uint64_t nonce_ = 0;
    uint64_t sequence_ = 0;
};

}  // namespace

// Must come before any other record: it picks the nonce and writes the header.
Status JournalWriter::create(const host::Folder& staging) {
    Status status = file_.create(staging, journalName);
    if (!status) return status;
    file_.keep();
    open_ = true;
    nonce_ = host::randomNumber();
    return add(journalTitle, true);
}

// Not synced by itself; the sync comes with the commit record that follows the entries.
Status JournalWriter::addEntry(const JournalEntry& entry) {
    return add("entry " + std::to_string(entry.index) + " " + hexBytes(entry.name) + " " +
                   hexNumber(entry.staged.volume, 1) + " " + hexNumber(entry.staged.index, 1) + " " +
                   std::to_string(entry.staged.size),
               false);
}

Status JournalWriter::addCommit() { return add("commit", true); }

Status JournalWriter::addDone() { return add("done", true); }

void JournalWriter::close() {
    if (!open_) return;
    static_cast<void>(file_.close());  // every record that matters is through already
    open_ = false;
}

// With nonce 1f and sequence 3, a commit becomes "000000000000001f 3 commit" plus a space and the
// checksum. The nonce is padded because the scan wants exactly 16 digits.
Status JournalWriter::add(const std::string& text, bool writeThrough) {
    const std::string record = hexNumber(nonce_, 16) + " " + std::to_string(sequence_++) + " " + text;
    const std::string line = record + " " + hexNumber(crcOf(record), 8) + "\n";
    Status status = file_.write(reinterpret_cast<const unsigned char*>(line.data()), line.size());
    if (status && writeThrough) status = file_.sync();
    return status;
}

// A missing journal is a success with found left false. Without a visitor, the checking scan is
// all that runs.
Status readJournal(const host::Folder& staging, JournalState& state, const JournalVisitor& visit) {
    state = JournalState{};
    if (staging.kindOf(journalName) == host::ItemKind::missing) return Status::success();
    state.found = true;
    // Runs without the visitor, so no entry is acted on before the whole journal has been checked.
    Status status = JournalScan(state, nullptr).run(staging);
    if (!status || !state.trusted || !visit) return status;
    JournalState again;
    status = JournalScan(again, &visit).run(staging);
    again.found = true;
    state = again;  // what was visited, had the journal changed since
    return status;
}
