// Milliseconds since the driver first asked: the time base of every event.
#pragma once

namespace driver {

double nowMs();

}  // namespace driver
