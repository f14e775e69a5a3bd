// Writes the entries of an installer or a payload into a folder, or their
// bytes to standard output.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "PackageInspector.h"
#include "Packer.h"
#include "Status.h"

// Reads the package of `file` as `read` asks (the whole package, whatever it
// says) and writes the requested entries into `folder` with their stored
// times, all or nothing (ExtractStaging.h tells how):
// - `folder` is made with its missing parents, and held (a descriptor) and
//   locked while extract works in it: a second extract into it waits. What
//   extracts that died left in it is finished or undone first.
// - Refused before anything is written, every one in one message: a name
//   that matches no entry, (unless asked) a file or symbolic link that
//   exists, and a folder, device, FIFO or socket of an entry's name.
// - Each file is written, as its data passes, into a folder of the
//   extraction's own inside `folder`; only once the whole package has been
//   read and found sound are they put in place, each file that was there
//   first moved aside, never written through.
// With `request.toStandardOutput`, `folder` plays no part: the chosen
// entries' bytes go to standard output as they pass (a fault found later in
// the payload fails the extract after them). Faults of the package are named
// after `fileName`. `written` counts the files.
Status extractPackage(const ByteSource& file, const std::string& fileName, InspectRequest read, const std::string& folder,
                      const ExtractRequest& request, InspectedPackage& package, size_t& written);
