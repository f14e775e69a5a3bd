/*
 * Hands out the process-wide kernel, user interface and shell: an installed replacement if there
 * is one, otherwise the build's default. Installing null brings the default back. The pointers are
 * neither owned nor locked, so install before other threads start and keep replacements alive.
 */
#include "platform/Platform.h"

namespace platform {

// Provided by the build's implementation: platform/win32 or platform/native.
Kernel& defaultKernel();
UserInterface& defaultUserInterface();
Shell& defaultShell();

namespace {
Kernel* installedKernel = nullptr;
UserInterface* installedUserInterface = nullptr;
Shell* installedShell = nullptr;
}  // namespace

Kernel& kernel() { return installedKernel ? *installedKernel : defaultKernel(); }
UserInterface& userInterface() {
    return installedUserInterface ? *installedUserInterface : defaultUserInterface();
}
Shell& shell() { return installedShell ? *installedShell : defaultShell(); }

void installKernel(Kernel* replacement) { installedKernel = replacement; }
void installUserInterface(UserInterface* replacement) { installedUserInterface = replacement; }
void installShell(Shell* replacement) { installedShell = replacement; }

}  // namespace platform
