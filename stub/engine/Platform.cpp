#include "Platform.h"

#include <cstdio>
#include <cstdlib>

namespace platform {

namespace {

Kernel* installedKernel = nullptr;
UserInterface* installedUserInterface = nullptr;
Shell* installedShell = nullptr;

// The services are installed before anything uses them; one that is not is a
// fault of the program, not of the run.
template <typename Service>
Service& installed(Service* service, const char* name) {
    if (!service) {
#ifdef _WIN32  // the stub has no console to say it on
        (void)name;
#else
        std::fputs("no ", stderr);
        std::fputs(name, stderr);
        std::fputs(" service installed\n", stderr);
#endif
        std::abort();
    }
    return *service;
}

}  // namespace

Kernel& kernel() { return installed(installedKernel, "kernel"); }
UserInterface& userInterface() { return installed(installedUserInterface, "user interface"); }
Shell& shell() { return installed(installedShell, "shell"); }

void installKernel(Kernel* replacement) { installedKernel = replacement; }
void installUserInterface(UserInterface* replacement) { installedUserInterface = replacement; }
void installShell(Shell* replacement) { installedShell = replacement; }

}  // namespace platform
