/* The ids and names of the stub's own resources and window: the one source
   that the resource script, the C++ code, the test programs and the Python
   and shell tests read. What the packer must know of an installer is in
   format/InstallerFacts.h. Plain C preprocessor only, one #define a line,
   as the resource compiler and the scripts read it too. */
#ifndef QUENDRA_STUB_IDS_H
#define QUENDRA_STUB_IDS_H

/* The names of a run. */
#define QUENDRA_WINDOW_TITLE "Self extracting Quendra"
#define QUENDRA_SHORTCUT_NAME "Quendra"

/* The steps of the step bar. */
#define QUENDRA_STEP_COUNT 8

/* The progress dialog, and its controls in template order. */
#define QUENDRA_DIALOG_ID 1100
#define QUENDRA_FILE_BAR 1200
#define QUENDRA_FILE_PERCENT_LABEL 1201
#define QUENDRA_STATUS_LINE 1202
#define QUENDRA_STEP_BAR 1203
#define QUENDRA_STEP_PERCENT_LABEL 1204

#endif
