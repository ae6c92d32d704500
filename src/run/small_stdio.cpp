// The C library's formatted output for the small static stub only (the glibc builds
// leave this file out): the library's own formatter carries floating point, wide
// characters and error texts that the stub never prints, most of its size. The three
// entry points the stub's code calls take the stub's own formatter instead.
#include <stdarg.h>
#include <stdio.h>

#include "format/text_format.h"

namespace {

void to_file(void* file, const char* text, size_t length) { fwrite(text, 1, length, static_cast<FILE*>(file)); }

}  // namespace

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

extern "C" int vfprintf(FILE* file, const char* format, va_list args) {
    return qov::format_text(to_file, file, format, args);
}
