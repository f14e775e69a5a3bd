// printf-style formatting into a fixed buffer: the text is cut to fit and
// always ends in a NUL.
#pragma once

#include <stddef.h>

void formatText(char* buffer, size_t size, const char* format, ...) __attribute__((format(printf, 3, 4)));
