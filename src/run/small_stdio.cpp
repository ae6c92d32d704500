// The C library's formatting into buffers for the small static stub only (the glibc
// builds leave this file out): the library's own formatter carries floating point,
// wide characters and error texts that the stub never prints, most of its size. The
// two entry points the stub's code calls take the stub's own formatter instead (the
// console formats with it directly).
#include <stdarg.h>
#include <stdio.h>

#include "format/text_format.h"

extern "C" int vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
    return qov::format_to_buffer(buffer, size, format, args);
}

extern "C" int snprintf(char* buffer, size_t size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const int n = qov::format_to_buffer(buffer, size, format, args);
    va_end(args);
    return n;
}
