/*
 * Turns the words after a command name into an Arguments object and builds the help texts, both
 * driven by a table of options and a table of commands. parseArguments hands each option word to
 * parseWord, which finds its row, asks takes whether the command lists it, and lets store check
 * the value before keeping it. checkArguments then counts the operands and runs the command's own
 * check, and runCommand calls its function. Those two dereference what findCommand returns, so the
 * command must be one that isCommand accepts. codePageOf and compressionOf parse the stored text
 * again and rely on the checks made when it was stored.
 */
#include "CommandLine.h"

#include <cstdlib>
#include <stdexcept>

#include "Commands.h"

namespace {

// More threads than this would only take memory: each holds its compressor
// and two pieces.
constexpr long maxCompressionThreads = 256;

// Refuses a value that its option cannot take, as a usage error.
using ValueCheck = Status (*)(const std::string& value);

// Declared ahead because optionTable, which stands before their bodies, holds their addresses.
Status checkArchitecture(const std::string& value);
Status checkCodePage(const std::string& value);
Status checkLevel(const std::string& value);
Status checkThreads(const std::string& value);
Status checkVersionInfo(const std::string& value);

// The last two members have defaults, so a row may stop after its help text. Initialization goes
// by position: a row with sameAs and no check must write nullptr for the check.
struct OptionDefinition {
    const char* longName;
    char shortName;         // 0: none
    const char* valueName;  // nullptr: a flag
    const char* help;
    ValueCheck check = nullptr;     // nullptr: any value
    // store adds this value under the other option without running that option's check, so the
    // text after '=' must be one the check would accept.
    const char* sameAs = nullptr;  // a flag that gives another option its value: "level=1"
};

// The order of the rows is the order in a command's option help. longName is also the key that
// values are stored and asked for under, so a renamed option needs the same change in the lists of
// commandTable and in every given, value or values call that names it.
const OptionDefinition optionTable[] = {
    {"output", 'o', "FILE",
     "where to write (- for standard output, not a terminal); written to a temporary file beside it, then "
     "renamed over it. A symbolic link is kept and the file it points to is replaced; a device, FIFO or socket "
     "is refused: write to one with -o - and a redirection"},
    {"launch", 0, "NAME",
     "the file to start after extraction (letter case may differ); \"\" starts nothing"},
    {"stub", 0, "STUB", "the stub to pack into (overrides the default, below)"},
    {"arch", 0, "ARCH",
     "the stub's architecture, of the installed stubs (below): i686, the default, for every Windows, or x86_64, "
     "for 64-bit Windows only, without the 32-bit stub's size limit",
     checkArchitecture},
    {"codepage", 0, "CP",
     "how the names are stored: utf-8 (or 65001: any name, for Windows 10 1903 and later; the installer's "
     "manifest declares UTF-8 as its code page) or a Windows code page such as 1252 (the names read right only "
     "where that is the ANSI code page); default: printable ASCII when packing, the code page recorded in an "
     "installer when reading",
     checkCodePage},
    {"write-time-only", 0, nullptr,
     "store each file's last-write time as its creation and access times too"},
    {"dereference", 0, nullptr,
     "pack what a symbolic link in the folder points to, when it is a regular file (its bytes and times); "
     "without it a link is refused"},
    {"level", 0, "N",
     "compression level, 1 (fastest) to 12 (smallest payload, the default); -1 to -9 as gzip takes them; the "
     "Windows build's zlib compresses at 9 for any level above 9",
     checkLevel},
    {"fast", 0, nullptr, "--level 1, for a quick test build", nullptr, "level=1"},
    {"best", 0, nullptr, "--level 12, the default", nullptr, "level=12"},
    {"threads", 0, "N",
     "compress on N threads (default: one per core); the payload is the same for any N", checkThreads},
    {"dry-run", 'n', nullptr, "check everything, report, write nothing"},
    {"icon", 0, "FILE.ico", "the installer's icon (replaces icon group 1000)"},
    {"version-info", 0, "KEY=VALUE",
     "a VERSIONINFO string (FileVersion=1.2.3.4, ProductName=..., ...); repeat for more", checkVersionInfo},
    {"manifest", 0, "FILE", "the installer's application manifest"},
    {"json", 0, nullptr,
     "print one JSON object on standard output in place of the text there (standard error keeps its lines), on "
     "every outcome, a failure or usage error too: "
     "\"ok\", \"problems\" and \"warnings\" (each {\"path\", \"text\"}) and what the command found (smoke: "
     "\"outcome\" passed, failed, refused or usage)"},
    {"out", 0, "DIR", "where the screenshots go (default: INSTALLER.smoke/)"},
    {"driver", 0, "FILE",
     "the Wine test driver (default: quendra-wine-driver.exe in ../share/quendra/ or this build)"},
    {"directory", 'C', "DIR",
     "the folder to extract into (made, with its missing parents, if missing)"},
    {"overwrite", 0, nullptr,
     "replace files that exist already; a symbolic link of an entry's name is replaced itself, never written "
     "through (a folder, device, FIFO or socket is refused even so)"},
    {"to-stdout", 'O', nullptr,
     "write the entries' bytes to standard output, one after another in the package's order, in place of -C "
     "DIR (as tar -O and unzip -p)"},
    {"verbose", 'v', nullptr,
     "each entry's three times to the 100 ns the package stores, and the SHA-256 of its bytes (the whole "
     "payload is read)"},
    {"help", 'h', nullptr, "show this text"},
};

// What a command takes as operands, each fault a phrase after its name: with
// none, and with more than one (nullptr: any number may follow the first).
struct Operands {
    const char* whenNone;
    const char* whenMore;
};

// What a command's help tells beyond its options.
enum HelpNotes : unsigned {
    // Each note is its own bit, since a row joins them with | and commandHelp tests them one by
    // one with &.
    noNotes = 0,
    stubSearchNote = 1,       // where the stub is found without --stub
    sourceDateEpochNote = 2,  // what SOURCE_DATE_EPOCH does
};

struct CommandDefinition {
    const char* name;
    const char* usage;
    const char* summary;
    // takes looks for the name with a space on both sides, so the list must begin and end with a
    // space or its first or last option is lost. The spaces also keep "out" from matching inside
    // "output".
    const char* options;  // the long names of those it takes, each between spaces (--help: every command)
    Operands operands;
    CommandCheck check;  // its own checks of what it was given; nullptr: none
    CommandRun run;
    // Held as unsigned because joining two HelpNotes values with | gives an integer, which does
    // not convert back to the enum by itself.
    unsigned notes = noNotes;
    const char* operandMember = "";  // see operandMember in CommandLine.h
};

// checkArguments puts the command's name and a space in front, as in "build takes exactly one
// folder".
const Operands oneFolder = {"takes exactly one folder", "takes exactly one folder"};
const Operands oneFile = {"needs a file", "takes exactly one file"};
// The options that build, payload and check all take.
#define QUENDRA_PACKING_OPTIONS " codepage write-time-only dereference level fast best threads json "

// build, payload and check share one check and one function, which can tell them apart by
// args.command. The shared option list carries its own space at both ends, so it can follow a list
// that ends without one. extract has no phrase for further operands, as any number of names may
// follow its file.
const CommandDefinition commandTable[] = {
    {"build", "build [OPTIONS] -o INSTALLER --launch NAME FOLDER",
     "Pack every file of FOLDER into a copy of the stub, as resource SETUP 2000 (language 1033).",
     " output launch stub arch dry-run icon version-info manifest" QUENDRA_PACKING_OPTIONS, oneFolder, checkBuild,
     runBuild, stubSearchNote | sourceDateEpochNote},
    {"payload", "payload [OPTIONS] -o PAYLOAD --launch NAME FOLDER",
     "Write only the zlib payload, for embedding with a resource compiler.",
     " output launch dry-run" QUENDRA_PACKING_OPTIONS, oneFolder, checkBuild, runBuild, sourceDateEpochNote},
    {"check", "check [OPTIONS] FOLDER",
     "Report every problem that build would meet (the folder and every file read through, the launch name, the "
     "stub, the output, the installer's size); write nothing.",
     " output launch stub arch icon version-info manifest" QUENDRA_PACKING_OPTIONS, oneFolder, checkBuild, runBuild,
     stubSearchNote | sourceDateEpochNote},
    {"list", "list [OPTIONS] FILE", "Print the launch name, each entry (size, times in UTC, name), totals.",
     " codepage json verbose ", oneFile, nullptr, runList},
    {"verify", "verify [OPTIONS] FILE",
     "Check the payload (zlib stream, bounds, names under the stub's rules) and, for an installer, that the "
     "stub is a Quendra stub, its PE checksum, its Authenticode signature and how it stores names (a code page, "
     "or UTF-8 with its manifest's active code page).",
     " codepage json ", oneFile, nullptr, runVerify},
    {"extract", "extract [OPTIONS] (-C DIR | -O) FILE [NAME...]",
     "Unpack every file, or only the NAMEs, into DIR with the stored times, or (-O) their bytes to standard "
     "output.",
     " codepage json directory overwrite to-stdout ", {"needs a file", nullptr}, checkExtract, runExtract},
    {"smoke", "smoke [OPTIONS] INSTALLER",
     "Run an installer (x86_64, or i686 with Wine's 32-bit loader: wine32:i386) under Wine on a throw-away "
     "prefix and display and report the window's progress, every file extracted (bytes and write time against "
     "the payload), both shortcuts, what was launched, the exit status and screenshots; exit 0 when all is as "
     "the payload says. The throw-away prefix is a copy of a pristine one made once per Wine version and "
     "prefix architecture (wow64 where the 32-bit loader runs, else win64) and kept in $XDG_CACHE_HOME/quendra "
     "(else ~/.cache/quendra); delete it there to have it made again. Each step is a line on standard error; with --json every outcome, a refusal or usage error "
     "too, is one JSON object on standard output.",
     " json out driver ", {"takes exactly one installer", "takes exactly one installer"}, nullptr, runSmoke, noNotes,
     "installer"},
};
#undef QUENDRA_PACKING_OPTIONS

// The pointer leads into the static table and stays valid for the whole run; an unknown name gives
// nullptr.
const CommandDefinition* findCommand(const std::string& name) {
    for (const CommandDefinition& definition : commandTable)
        if (name == definition.name) return &definition;
    return nullptr;
}

// --help passes for any command, even an unknown one; every other option needs a known command
// that lists it.
bool takes(const OptionDefinition& definition, const std::string& command) {
    const CommandDefinition* taker = findCommand(command);
    return std::string(definition.longName) == "help" ||
           (taker && std::string(taker->options).find(std::string(" ") + definition.longName + " ") != std::string::npos);
}

// Takes four spellings of UTF-8 or a decimal number. codePage is written only on success, so a
// caller can set a default beforehand and keep it when parsing fails.
bool parseCodePage(const std::string& text, int& codePage) {
    if (text == "utf-8" || text == "UTF-8" || text == "utf8" || text == "UTF8") {
        codePage = utf8CodePage;
        return true;
    }
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // strtol stops at the first character it cannot use, so "1252x" leaves end on the 'x' and is
    // refused. A number too large for long comes back as LONG_MAX and fails the upper bound, as
    // 65536 does.
    if (text.empty() || *end != '\0' || value <= 0 || value > 65535) return false;
    codePage = static_cast<int>(value);
    return true;
}

std::string displayName(const OptionDefinition& definition) { return std::string("--") + definition.longName; }

// A whole number from `lowest` to `highest`, written in decimal digits only.
bool parseNumber(const std::string& text, long lowest, long highest, long& value) {
    // strtol would skip leading spaces and take a sign; this test refuses " 6", "+6" and "-6"
    // before it is called.
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos) return false;
    char* end = nullptr;
    // Too many digits give LONG_MAX, which lies above the limits used here (maxCompressionThreads
    // and the strongest level) and is refused. value is overwritten even when the range test
    // fails, so callers use it only after a true result.
    value = std::strtol(text.c_str(), &end, 10);
    return *end == '\0' && value >= lowest && value <= highest;
}

// The comparison is exact: "X86_64" or "i386" is refused.
Status checkArchitecture(const std::string& value) {
    if (value == "i686" || value == "x86_64") return Status::success();
    return Status::failure("--arch takes i686 or x86_64, not '" + value + "'");
}

// Two faults get two messages: text that is no code page at all, and a well-formed number that
// isKnownCodePage does not accept on this system.
Status checkCodePage(const std::string& value) {
    int codePage = 0;
    if (!parseCodePage(value, codePage)) return Status::failure("--codepage needs a code page number, not '" + value + "'");
    if (!isKnownCodePage(codePage)) return Status::failure("--codepage " + value + ": no such code page on this system");
    return Status::success();
}

// The bounds come from constants, but this message and the help of --level spell out 1 and 12, so
// the three have to change together.
Status checkLevel(const std::string& value) {
    long level = 0;
    if (!parseNumber(value, fastestCompressionLevel, strongestCompressionLevel, level))
        return Status::failure("--level needs a number from 1 to 12, not '" + value + "'");
    return Status::success();
}

// 0 is refused and does not mean the default; one thread per core is had by leaving the option
// out.
Status checkThreads(const std::string& value) {
    long threads = 0;
    if (!parseNumber(value, 1, maxCompressionThreads, threads))
        return Status::failure("--threads needs a number from 1 to " + std::to_string(maxCompressionThreads) +
                               ", not '" + value + "'");
    return Status::success();
}

// Only the key must be non-empty: "ProductName=" passes and "=1.0" does not. An empty value has no
// '=', so the first test settles it before value[0] is read.
Status checkVersionInfo(const std::string& value) {
    if (value.find('=') == std::string::npos || value[0] == '=')
        return Status::failure("--version-info needs KEY=VALUE, not '" + value + "'");
    return Status::success();
}

// Keeps what the option gave, once its value is checked; a flag that
// stands for another option gives that one its value.
Status store(const OptionDefinition& definition, const std::string& value, Arguments& args) {
    // The check comes before add, so a refused value never reaches args.
    if (definition.check) {
        Status status = definition.check(value);
        if (!status) return status;
    }
    if (!definition.sameAs) {
        args.add(definition.longName, value);
        return Status::success();
    }
    // For --best, sameAs is "level=12": the '=' is at 5, and "12" is added under "level". The
    // flag's own name is not stored, so given("best") stays false. As all three options share one
    // list, the last on the command line wins: "--best --level 6" gives 6.
    const std::string sameAs = definition.sameAs;
    const size_t equals = sameAs.find('=');
    args.add(sameAs.substr(0, equals), sameAs.substr(equals + 1));
    return Status::success();
}

// Only the full name matches; a shortened form such as --verb is not found.
const OptionDefinition* findLong(const std::string& name) {
    for (const OptionDefinition& definition : optionTable)
        if (name == definition.longName) return &definition;
    return nullptr;
}

// Letter case counts: 'o' is output and 'O' is to-stdout.
const OptionDefinition* findShort(char letter) {
    for (const OptionDefinition& definition : optionTable)
        if (definition.shortName == letter) return &definition;
    return nullptr;
}

// An option's separate value: the next word, unless that is missing or
// looks like an option itself ("--launch --stub S" gives --launch no value).
bool takeSeparateValue(const std::vector<std::string>& words, size_t& i, std::string& value) {
    if (i + 1 >= words.size()) return false;
    const std::string& next = words[i + 1];
    // The length test lets a lone "-" through, so "-o -" works, and an empty word too, so --launch
    // "" can name nothing.
    if (next.size() > 1 && next[0] == '-') return false;
    value = next;
    // Steps over the value, or the loop in parseArguments would read it again as an operand. i
    // moves only when a value was taken.
    ++i;
    return true;
}

// For options that take a value only: valueName goes into a std::string and must not be null.
// parseWord sends flags another way before it gets here.
Status missingValue(const OptionDefinition& definition) {
    return Status::failure(displayName(definition) + " needs a value (" + definition.valueName + "; write " +
                           displayName(definition) + "=VALUE for one that starts with '-')");
}

// Handles the one option at words[i] and may move i on to the word after it when that is its
// value. The word must start with '-' and have at least two characters, which parseArguments sees
// to, because word[1] is read below.
Status parseWord(const std::string& command, const std::vector<std::string>& words, size_t& i, Arguments& args) {
    const std::string& word = words[i];
    const OptionDefinition* definition = nullptr;
    std::string value;
    bool inlineValue = false;
    if (word.compare(0, 2, "--") == 0) {
        const size_t equals = word.find('=');
        // In "--level=6" the '=' is at 7, so five characters from position 2 give "level". Without
        // '=' the rest of the word is the name.
        definition = findLong(word.substr(2, equals == std::string::npos ? std::string::npos : equals - 2));
        if (equals != std::string::npos) {
            // "--launch=" gives an empty value that still counts as given inline, so the next word
            // is left alone. Only the first '=' splits, so "--version-info=ProductName=X" keeps
            // "ProductName=X" whole.
            value = word.substr(equals + 1);
            inlineValue = true;
        }
    } else {
        definition = findShort(word[1]);
        // Whatever follows the letter is its value, so short flags cannot be joined: "-nv" reads
        // as -n with the value "v" and is refused, since --dry-run takes none.
        if (word.size() > 2) {
            value = word.substr(2);
            inlineValue = true;
        }
    }
    // Leaves the value out of the message: "--foo=bar" is reported as "--foo". A short option is
    // shown as the whole word.
    const std::string shown = inlineValue && word.compare(0, 2, "--") == 0 ? word.substr(0, word.find('=')) : word;
    // -1 ... -9, as gzip and pigz take them.
    const OptionDefinition& level = *findLong("level");
    // Reached only when no option has the digit as its letter. Exactly two characters are needed,
    // so "-9" is level 9 while "-12" is an unknown option, and a command that does not take
    // --level refuses "-9" as well.
    if (!definition && word.size() == 2 && word[1] >= '1' && word[1] <= '9' && takes(level, command))
        return store(level, word.substr(1), args);
    // An option of another command is refused just like one that does not exist: "list: unknown
    // option --level".
    if (!definition || !takes(*definition, command)) return Status::failure(command + ": unknown option " + shown);
    if (!definition->valueName) {
        if (inlineValue) return Status::failure(displayName(*definition) + " takes no value");
        // A flag is kept with an empty value; its presence in the list is what given looks for.
        return store(*definition, "", args);
    }
    // With an inline value the right side is not evaluated, so the following word stays an operand
    // or an option of its own.
    if (!inlineValue && !takeSeparateValue(words, i, value)) return missingValue(*definition);
    return store(*definition, value, args);
}

// Fills lines word by word up to width columns. The first line gets no indent, as the caller has
// already written up to that column; later lines start with indent spaces. The result has no
// newline at its end.
std::string wrap(const std::string& text, size_t indent, size_t width) {
    std::string out, line;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        // The 1 is the space before the word. With indent 26 and width 79 a line holds 53
        // characters. A word longer than that goes on a line of its own, as the test for an empty
        // line keeps a blank one from being written before it.
        if (!line.empty() && indent + line.size() + 1 + word.size() > width) {
            out += line + "\n" + std::string(indent, ' ');
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line;
}

std::string optionLines(const std::string& command) {
    std::string text;
    for (const OptionDefinition& definition : optionTable) {
        if (!takes(definition, command)) continue;
        std::string left = "  ";
        // Four blanks stand in for "-o, ", so the long names line up whether or not an option has
        // a letter.
        left += definition.shortName ? std::string("-") + definition.shortName + ", " : std::string("    ");
        left += displayName(definition);
        if (definition.valueName) left += std::string(" ") + definition.valueName;
        // The help starts at column 26. "  -o, --output FILE" has 19 characters and is padded,
        // while "      --version-info KEY=VALUE" has 30, so its help begins on the next line.
        // Below 26 at least one space is left between the two.
        if (left.size() < 26) left.resize(26, ' ');
        else left += "\n" + std::string(26, ' ');
        text += left + wrap(definition.help, 26, 79) + "\n";
    }
    return text;
}

// The long name of an option of the table; a name that is none is a fault
// of the program.
const std::string& knownOption(const std::string& option) {
    // Without this a misspelled name in a command's code would simply read as an option that was
    // not given.
    if (!findLong(option)) throw std::logic_error("no option --" + option + " in the option table");
    return option;
}

}  // namespace

bool Arguments::given(const std::string& option) const {
    knownOption(option);
    for (const auto& item : options_)
        if (item.first == option) return true;
    return false;
}

// The last value counts, so "--level 3 --best" gives "12". An option given as empty and one not
// given both return ""; a caller that must tell them apart asks given.
std::string Arguments::value(const std::string& option) const {
    const std::vector<std::string> all = values(option);
    return all.empty() ? std::string() : all.back();
}

std::vector<std::string> Arguments::values(const std::string& option) const {
    knownOption(option);
    std::vector<std::string> all;
    for (const auto& item : options_)
        if (item.first == option) all.push_back(item.second);
    return all;
}

// The value is not checked here; store does that first. Any other caller must pass a value the
// option's check would accept, since the functions that parse it again report no failure.
void Arguments::add(const std::string& option, const std::string& value) {
    options_.emplace_back(knownOption(option), value);
}

int codePageOf(const Arguments& args) {
    int codePage = asciiCodePage;
    // The result of parseCodePage can go unread because checkCodePage accepted this same text when
    // it was stored; without the option the ASCII default stands.
    if (args.given("codepage")) parseCodePage(args.value("codepage"), codePage);
    return codePage;
}

// A setting changes only when its option was given and parses, else it keeps what
// CompressionSettings starts with. --fast, --best and -1 to -9 arrive here as "level", so they
// need no case of their own.
CompressionSettings compressionOf(const Arguments& args) {
    CompressionSettings settings;
    long number = 0;
    if (args.given("level") && parseNumber(args.value("level"), fastestCompressionLevel, strongestCompressionLevel, number))
        settings.level = static_cast<int>(number);
    if (args.given("threads") && parseNumber(args.value("threads"), 1, maxCompressionThreads, number))
        settings.threads = static_cast<unsigned>(number);
    return settings;
}

bool isCommand(const std::string& word) { return findCommand(word) != nullptr; }

Status parseArguments(const std::string& command, const std::vector<std::string>& words, Arguments& args) {
    // Drops whatever an earlier parse left in args. After a fault args holds only what came before
    // the faulty word, so a --json that follows it is not yet recorded.
    args = Arguments{};
    args.command = command;
    bool optionsEnded = false;
    for (size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        // Only the first "--" is dropped; a second one is kept as an operand.
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
        } else if (!optionsEnded && word.size() > 1 && word[0] == '-') {
            // i is passed by reference, as parseWord may use up the next word too.
            Status status = parseWord(command, words, i, args);
            if (!status) return status;
        } else {
            // A lone "-" and an empty word land here as operands. Parsing then goes on, so options
            // may also follow operands, as in "build FOLDER -o FILE".
            args.positional.push_back(word);
        }
    }
    return Status::success();
}

Status checkArguments(const Arguments& args, CommandContext& context) {
    const CommandDefinition& definition = *findCommand(args.command);
    const size_t count = args.positional.size();
    // The count is settled before the command's own check runs, so that check and the command's
    // function can rely on positional[0].
    if (count == 0) return Status::failure(args.command + " " + definition.operands.whenNone);
    if (count > 1 && definition.operands.whenMore)
        return Status::failure(args.command + " " + definition.operands.whenMore);
    return definition.check ? definition.check(args, context) : Status::success();
}

// To be called after checkArguments has succeeded: it tests nothing again and passes on the
// context that the command's check may have filled.
int runCommand(const Arguments& args, const CommandContext& context) {
    return findCommand(args.command)->run(args, context);
}

// An unknown command gives "", the same as a command whose row names no member.
std::string operandMember(const std::string& command) {
    const CommandDefinition* definition = findCommand(command);
    return definition ? definition->operandMember : "";
}

// The text comes back without line breaks; the help functions wrap the stub text they are given.
std::string describeStubSearch(const std::string& besideProgram, const std::string& installed) {
    return "Without --stub, build and check use the first of: " + besideProgram + "; " + installed +
           " (with --arch x86_64, " + x86_64StubName + " in the same places). --stub STUB overrides them.";
}

std::string overviewHelp(const std::string& defaultStubText) {
    std::string text =
        "Usage: quendra-pack COMMAND [OPTIONS] ARGUMENTS\n"
        "       quendra-pack [COMMAND] --help\n"
        "       quendra-pack --version\n"
        "\n"
        "Makes, inspects and verifies Quendra installers.\n"
        "\n"
        "Commands:\n";
    // Usage lines are printed as they stand; only the summary is wrapped, six columns in to match
    // the spaces before it.
    for (const CommandDefinition& definition : commandTable)
        text += "  " + std::string(definition.usage) + "\n      " + wrap(definition.summary, 6, 79) + "\n";
    text +=
        "FILE is an installer or a payload. Options take their value as --opt VALUE\n"
        "or --opt=VALUE; -- ends the options. 'quendra-pack COMMAND --help' lists a\n"
        "command's options.\n"
        "\n"
        "The folder must be flat: no sub-folders, no empty files, names of at most\n"
        "221 characters (the most that fits MAX_PATH after the shortest temporary\n"
        "folder a Windows user has, C:\\Users\\A\\AppData\\Local\\Temp\\Quendra\\)\n"
        "that Windows takes as they are (no < > : \" / \\ | ? *, no control\n"
        "character, no trailing dot or space, no device name such as CON or nul.txt),\n"
        "no two names differing only in letter case, no symbolic links (--dereference\n"
        "packs what a link to a file points to); every problem is reported, a line\n"
        "each. Entries are stored in ascending byte order of their names. The same\n"
        "folder always gives the same bytes, on any number of threads; with\n"
        "SOURCE_DATE_EPOCH set, every stored time later than it is stored as it, and it\n"
        "is the installer's PE time stamp. A signed stub loses its signature: sign\n"
        "the installer after packing (osslsigncode sign).\n"
        "\n"
        "Names are printable ASCII unless --codepage says otherwise, as no other way\n"
        "gives the same names on every Windows: --codepage utf-8 takes any name but\n"
        "needs Windows 10 1903 or later (older Windows shows other names); a code page\n"
        "such as 1252 reads right only where it is the machine's ANSI code page.\n"
        "\n"
        "-o FILE replaces a regular file, or the file a symbolic link points to\n"
        "(the link is kept), and refuses a device, FIFO or socket: write to one with\n"
        "-o - and a redirection. -o - refuses a terminal.\n"
        "\n" +
        wrap(defaultStubText, 0, 79) +
        "\n\n"
        "Exit status: 0 on success, 1 on failure, 2 on a usage error.\n";
    return text;
}

std::string commandHelp(const std::string& command, const std::string& defaultStubText) {
    const CommandDefinition* definition = findCommand(command);
    // An unknown command gets the overview in place of an error.
    if (!definition) return overviewHelp(defaultStubText);
    std::string text = "Usage: quendra-pack " + std::string(definition->usage) + "\n\n" + wrap(definition->summary, 0, 79) +
                       "\n\nOptions:\n" + optionLines(command);
    // Each note has its own bit and is added by itself: build shows both, payload only the one on
    // SOURCE_DATE_EPOCH.
    if (definition->notes & stubSearchNote) text += "\n" + wrap(defaultStubText, 0, 79) + "\n";
    if (definition->notes & sourceDateEpochNote)
        text += "\nSOURCE_DATE_EPOCH, when set, caps every stored time at that many seconds\n"
                "since 1970, and is the installer's PE time stamp.\n";
    return text;
}
