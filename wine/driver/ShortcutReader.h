// Reading shortcuts back through IShellLinkA and IPersistFile.
#pragma once

#include <string>
#include <vector>

namespace driver {

// One "lnk" line for each path: whether it loads, the HRESULT, the target.
void reportShortcuts(const std::vector<std::string>& paths);

}  // namespace driver
