// Writes the entries of an installer or a payload into a folder.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "PackageInspector.h"
#include "Status.h"

struct ExtractRequest {
    std::vector<std::string> names;  // UTF-8, letter case ignored; empty: every entry
    bool overwrite = false;          // replace files and symbolic links that exist
    // Called with each entry's path just before its file is put there: a
    // seam for the tests, which make a fault in the last step.
    std::function<void(const std::string& path)> beforePlacing;
};

// Reads the package of `file` as `read` asks (the whole package, whatever
// it says), and writes the requested entries into `folder` (made with its
// missing parents) with their stored times. Refuses, before writing anything, a name
// that matches no entry, (unless asked) a file or symbolic link that exists,
// and a folder, device, FIFO or socket of an entry's name, every one in one
// message. Each file is written, as its data passes, into a folder of the
// extraction's own inside `folder`; only once the whole package has been
// read and found sound are they put in place, one by one, each file that was
// there first moved aside into that folder. All or nothing: when a step
// fails, the files put in place go and the ones moved aside come back, so
// that `folder` holds what it held; a symbolic link is moved, never written
// through. Faults of the package are named after `fileName`. `written`
// counts the files.
Status extractPackage(const ByteSource& file, const std::string& fileName, ReadRequest read, const std::string& folder,
                      const ExtractRequest& request, InspectedPackage& package, size_t& written);
