// Writes the entries of an installer or a payload into a folder.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "PackageInspector.h"
#include "Status.h"

struct ExtractRequest {
    std::vector<std::string> names;  // UTF-8, letter case ignored; empty: every entry
    bool overwrite = false;          // replace files and symbolic links that exist
};

// Reads the package of `file` as `read` asks (the whole package, whatever
// it says), and writes the requested entries into `folder` (made with its
// missing parents) with their stored times as their data passes. Refuses,
// before writing anything, a name that matches no entry, (unless asked) a
// file or symbolic link that exists, and a folder, device, FIFO or socket of
// an entry's name, every one in one message. Each file is written beside its
// name first and renamed over it only when the whole package has been read
// and found sound: a symbolic link is replaced, never written through, and
// on any failure the files that were there stay as they were and nothing
// half-written is left. Faults of the package are named after `fileName`.
// `written` counts the files.
Status extractPackage(const ByteSource& file, const std::string& fileName, ReadRequest read, const std::string& folder,
                      const ExtractRequest& request, InspectedPackage& package, size_t& written);
