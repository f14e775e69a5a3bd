/* What the stub and the packer must agree on: the installer's format
   beyond the package itself. Plain C preprocessor only, one #define a line:
   the resource compiler reads it too, and the stub's facts for the Python
   and shell tests are printed from it (stub/resources/print_facts.cpp). */
#ifndef QUENDRA_INSTALLER_FACTS_H
#define QUENDRA_INSTALLER_FACTS_H

/* The folder in the user's temporary folder that a run extracts into. */
#define QUENDRA_FOLDER_NAME "Quendra"

/* The file in the extraction folder in which a run records each change it
   makes before making it; no package entry may have this name. */
#define QUENDRA_JOURNAL_NAME "Quendra.journal"

/* The pace of a run: how long each look for a close waits, and how many
   looks a run makes besides one after every file. */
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

/* The stub's resources that the packer replaces: its manifest and its icon. */
#define QUENDRA_MANIFEST_ID 1
#define QUENDRA_ICON_ID 1000

#endif
