// The platform services as the Win32 calls that the stub makes.
#pragma once

namespace platform {

// Installs the Win32 kernel, user-interface and shell services.
void installWin32Services();

}  // namespace platform
