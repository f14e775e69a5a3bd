// Starting a stub and watching it to its end; waiting for a message box of
// a stub that another program started.
#pragma once

#include <string>

#include "StubWatch.h"

namespace driver {

// Starts options.exe (a start that Wine fails is tried again, with a
// "startRetry" line), watches it until it exits or the time-out ends it,
// then reads the shortcuts back. Returns 0, 2 when it cannot start, 3 on a time-out.
int runInstaller(RunOptions& options);

// Waits for a message box captioned `title` from any process, reports it,
// dismisses it and waits till it goes. Returns 0, or 3 on a time-out: no
// box came, or the box did not close.
int watchForBox(const std::string& title, double timeoutMs);

}  // namespace driver
