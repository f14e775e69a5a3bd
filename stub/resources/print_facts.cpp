// Writes the stub's ids, names, pace and catalogue texts as the compiler
// reads them from stub_ids.h and messages.h into the file it is given, one
// NAME='value' line each (a text in single quotes as the shell takes it):
// the one file the Python and shell tests and smoke read these facts from.
#include <cstdio>

#include "messages.h"
#include "InstallerFacts.h"
#include "stub_ids.h"

namespace {

FILE* out = nullptr;

void printText(const char* name, const char* text) {
    std::fprintf(out, "%s='", name);
    for (const char* c = text; *c; ++c) {
        if (*c == '\'') std::fputs("'\\''", out);
        else std::fputc(*c, out);
    }
    std::fputs("'\n", out);
}

void printNumber(const char* name, long number) { std::fprintf(out, "%s=%ld\n", name, number); }

}  // namespace

#define TEXT(name) printText(#name, name)
#define NUMBER(name) printNumber(#name, name)
#define MESSAGE(id, text) printText("QUENDRA_MESSAGE_" #id, text);

int main(int argc, char** argv) {
    if (argc != 2 || !(out = std::fopen(argv[1], "w"))) {
        std::fprintf(stderr, "usage: quendra-print-facts FILE\n");
        return 2;
    }
    TEXT(QUENDRA_WINDOW_TITLE);
    TEXT(QUENDRA_FOLDER_NAME);
    TEXT(QUENDRA_SHORTCUT_NAME);
    TEXT(QUENDRA_JOURNAL_NAME);
    NUMBER(QUENDRA_STEP_COUNT);
    NUMBER(QUENDRA_CANCEL_POLL_MS);
    NUMBER(QUENDRA_POLLS_BESIDE_FILES);
    TEXT(QUENDRA_PAYLOAD_TYPE);
    NUMBER(QUENDRA_PAYLOAD_ID);
    NUMBER(QUENDRA_PAYLOAD_LANGUAGE);
    TEXT(QUENDRA_CODEPAGE_TYPE);
    NUMBER(QUENDRA_CODEPAGE_ID);
    TEXT(QUENDRA_CHECKSUMS_TYPE);
    NUMBER(QUENDRA_CHECKSUMS_ID);
    NUMBER(QUENDRA_MANIFEST_ID);
    NUMBER(QUENDRA_ICON_ID);
    NUMBER(QUENDRA_DIALOG_ID);
    NUMBER(QUENDRA_FILE_BAR);
    NUMBER(QUENDRA_FILE_PERCENT_LABEL);
    NUMBER(QUENDRA_STATUS_LINE);
    NUMBER(QUENDRA_STEP_BAR);
    NUMBER(QUENDRA_STEP_PERCENT_LABEL);
    QUENDRA_MESSAGES(MESSAGE)
    return std::fclose(out) == 0 ? 0 : 1;
}
