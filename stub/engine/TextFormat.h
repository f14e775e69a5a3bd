// printf-style formatting into a fixed buffer: the text is cut to fit and
// always ends in a NUL. Returns what snprintf returns.
#pragma once

#include <stddef.h>

int formatText(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
