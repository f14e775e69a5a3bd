/* The ids and names of the stub's resources and window: the one source that
   the resource script, the C++ code, the test programs and the Python and
   shell tests read. Plain C preprocessor only, one #define a line, as the
   resource compiler and the scripts read it too. */
#ifndef QUENDRA_STUB_IDS_H
#define QUENDRA_STUB_IDS_H

/* The names of a run. */
#define QUENDRA_WINDOW_TITLE "Self extracting Quendra"
#define QUENDRA_FOLDER_NAME "Quendra"
#define QUENDRA_SHORTCUT_NAME "Quendra"

/* The file in the extraction folder in which a run records each change it
   makes before making it; no package entry may have this name. */
#define QUENDRA_JOURNAL_NAME "Quendra.journal"

/* The pace of a run: the steps of its step bar; how long each look for a
   close waits; and how many looks a run makes besides one after every file. */
#define QUENDRA_STEP_COUNT 8
#define QUENDRA_CANCEL_POLL_MS 100
#define QUENDRA_POLLS_BESIDE_FILES 8

/* The payload: resource type "SETUP", id 2000, language English (US). */
#define QUENDRA_PAYLOAD_TYPE "SETUP"
#define QUENDRA_PAYLOAD_ID 2000
#define QUENDRA_PAYLOAD_LANGUAGE 1033

/* The code page of the package's names, recorded by the packer as a 32-bit
   little-endian number (0: printable ASCII); the stub ignores it. */
#define QUENDRA_CODEPAGE_TYPE "SETUPCP"
#define QUENDRA_CODEPAGE_ID 2000

/* The CRC-32 of each entry's data, recorded by the packer so that a damaged
   payload names the entries it damages: 32-bit little-endian numbers, the
   count of entries first, then one per entry in entry order. The stub
   ignores it. */
#define QUENDRA_CHECKSUMS_TYPE "SETUPSUM"
#define QUENDRA_CHECKSUMS_ID 2000

/* The other resources. */
#define QUENDRA_MANIFEST_ID 1
#define QUENDRA_ICON_ID 1000
#define QUENDRA_DIALOG_ID 1100

/* The controls of the progress dialog, in template order. */
#define QUENDRA_FILE_BAR 1200
#define QUENDRA_FILE_PERCENT_LABEL 1201
#define QUENDRA_STATUS_LINE 1202
#define QUENDRA_STEP_BAR 1203
#define QUENDRA_STEP_PERCENT_LABEL 1204

#endif
