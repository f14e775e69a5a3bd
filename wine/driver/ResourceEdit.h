// Making an installer from a stub with the Win32 resource update calls.
#pragma once

#include <string>

namespace driver {

// Copies `stub` to `out` and adds the file `payload` (when named) as the
// payload resource; `noDialog` replaces the progress dialog's template by one
// that cannot be created. Prints a "made" line; returns 0, or 2 on a failure.
int makeInstaller(const std::string& stub, const std::string& out, const std::string& payload,
                  bool noDialog);

}  // namespace driver
