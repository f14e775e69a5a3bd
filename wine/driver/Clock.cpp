/*
 * Turns the performance counter into milliseconds; the first call stores frequency and start, and
 * so returns 0, the zero for later calls.
 */
#include "Clock.h"

#include <windows.h>

namespace driver {

double nowMs() {
    static LARGE_INTEGER frequency{}, start{};
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    if (frequency.QuadPart == 0) {
        QueryPerformanceFrequency(&frequency);
        start = now;
    }
    return static_cast<double>(now.QuadPart - start.QuadPart) * 1000.0 /
           static_cast<double>(frequency.QuadPart);
}

}  // namespace driver
