// On Windows this is the stub's one caller of the C runtime's own vsnprintf.
// It includes no C++ header: libstdc++'s headers switch every printf to
// mingw's own implementation, which is larger than all of the stub's code.
#ifdef _WIN32
#define __USE_MINGW_ANSI_STDIO 0
#endif
#include <stdarg.h>
#include <stdio.h>

#include "TextFormat.h"

int formatText(char* buffer, size_t size, const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    const int result = vsnprintf(buffer, size, format, arguments);
    va_end(arguments);
    if (size > 0 && result < 0) buffer[0] = '\0';
    return result;
}
