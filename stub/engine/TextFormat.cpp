// On Windows this is the stub's one caller of the C runtime's own
// _vsnprintf. It includes no C++ header: libstdc++'s headers switch every
// printf to mingw's own implementation, which is larger than all of the
// stub's code.
#ifdef _WIN32
#define __USE_MINGW_ANSI_STDIO 0
#endif
#include <stdarg.h>
#include <stdio.h>

#include "TextFormat.h"

void formatText(char* buffer, size_t size, const char* format, ...) {
    if (size == 0) return;
    va_list arguments;
    va_start(arguments, format);
#ifdef _WIN32
    // msvcrt's: -1 for a text that does not fit, and no NUL after one that just fits.
    const int length = _vsnprintf(buffer, size, format, arguments);
#else
    const int length = vsnprintf(buffer, size, format, arguments);
#endif
    va_end(arguments);
    if (length < 0 || static_cast<size_t>(length) >= size) buffer[size - 1] = '\0';
}
