// File names between the host (UTF-8) and the stub's ANSI code page: a
// single-byte code page, or UTF-8 for an installer whose manifest declares
// UTF-8 as its active code page.
#pragma once

#include <string>

#include "PackageFormat.h"
#include "Packer.h"
#include "Status.h"

// Converts a UTF-8 name to the code page; fails when any character has no
// exact equivalent there.
Status encodeName(const std::string& utf8, int codePage, std::string& encoded);

// Converts a name stored in the code page back to UTF-8.
Status decodeName(const std::string& encoded, int codePage, std::string& utf8);

// The code page assumed for stored names when none is named: Windows' Western.
constexpr int westernCodePage = 1252;

// A key under which two UTF-8 names that differ only in letter case, as the
// Windows file systems see it, are equal. The same rule on every host.
std::string caseFoldKey(const std::string& utf8);

// A key under which two UTF-8 names that are one after Unicode's canonical
// normalisation are equal: "é" as one character (NFC) or as "e" and a
// combining accent (NFD).
std::string normalisationKey(const std::string& utf8);

// How the stub's calls read names stored in `codePage` on a machine whose
// ANSI code page it is: a double-byte code page's lead bytes as this host
// knows them.
NameCoding nameCodingOf(int codePage);

// checkFileName of a name stored in `codePage` (a NUL inside it counts as a
// control character): the stub's rule, on the name as its calls read it.
NameProblem storedNameProblem(const std::string& stored, int codePage);

// caseFoldKey of a name stored in `codePage` (with asciiCodePage, one that is
// not printable ASCII is read as westernCodePage); a name that the code page
// cannot decode is folded byte by byte.
std::string storedNameKey(const std::string& stored, int codePage);

std::string describeCodePage(int codePage);

// How an installer's names are written, as verify reports it: the code page
// they are read in, and the manifest's activeCodePage ("" when none).
std::string describeNamesMode(int codePage, const std::string& activeCodePage);

// Fails when the manifest's activeCodePage and the names' code page
// disagree, so that the stub would write other names than the stored ones.
Status checkNamesMode(int codePage, const std::string& activeCodePage);

// Where the stub writes a file, %TEMP%\Quendra\NAME, must fit MAX_PATH:
// 260 UTF-16 code units with the NUL, as the ANSI calls take a path. The
// shortest %TEMP% of a Windows user, C:\Users\A\AppData\Local\Temp\ (30,
// a one-letter user name; GetTempPath ends it in a backslash), means that a
// name longer than 260 - 38 - 1 = 221 never installs, on any machine. With a
// user name of 20 letters, the most a local account takes (49, 57 with
// Quendra\), a name longer than 202 does not install there.
constexpr size_t windowsPathLimit = 260;
constexpr size_t shortestExtractionFolder = 38;
constexpr size_t longExtractionFolder = 57;
constexpr size_t longestInstallableName = windowsPathLimit - shortestExtractionFolder - 1;
constexpr size_t longestNameForLongFolders = windowsPathLimit - longExtractionFolder - 1;

// The UTF-16 code units of a stored name as the stub's calls read it in
// `codePage` (a byte each where the code page cannot decode it).
size_t windowsNameLength(const std::string& stored, int codePage);

// Why a name of `length` UTF-16 code units, beyond longestInstallableName,
// never installs: a phrase after "the name ".
std::string describeUninstallableLength(size_t length);

// A name found in the folder, turned once into what the packer needs of
// it; every check of the folder's names reads this record.
struct FolderName {
    std::string name;     // as the folder has it (UTF-8)
    Status encoding;      // why `name` has no bytes in the code page (encodeName), ok when it has
    std::string stored;   // those bytes, as the package stores them
    std::string shown;    // the stored bytes as Windows reads them in the code page; `name` when none
    std::string foldKey;  // caseFoldKey of `shown`
    std::string lookKey;  // normalisationKey of `shown`
    size_t windowsLength = 0;                 // the UTF-16 code units of `shown`
    NameProblem problem = NameProblem::none;  // storedNameProblem of `stored`
    bool outsideAscii = false;                // `stored` has a byte past ASCII
    // With such a byte: the stub's rule on `stored` as a single-byte code page reads it.
    NameProblem singleByteProblem = NameProblem::none;
};

FolderName folderName(const std::string& name, int codePage);

// Fails when --codepage `given` reads the names otherwise than the
// manifest's activeCodePage makes the installer write them.
Status checkReadingCodePage(int given, const std::string& activeCodePage);

// Why the stub refuses a name, as a phrase after "the name ".
std::string describeNameProblem(NameProblem problem);
