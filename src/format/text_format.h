// Text formatting in the manner of printf, for the conversions the stub's messages use:
// %d %i %u %x %X %c %s %% with the flags '-' and '0', a width (digits or '*'), a
// precision for %s, and the length modifiers h, l, ll, z. The small static stub uses
// it in place of the C library's formatter, which brings floating point and locales
// along; the tests hold it to the C library's output.
#pragma once
#include <stdarg.h>
#include <stddef.h>

namespace qov {

// Where formatted text goes, piece by piece.
using TextOut = void (*)(void* context, const char* text, size_t length);

// Formats into `out`; gives the number of characters produced.
int format_text(TextOut out, void* context, const char* format, va_list args);
// As vsnprintf: at most size - 1 characters and a terminating NUL (when size > 0);
// gives the length the whole text has.
int format_to_buffer(char* buffer, size_t size, const char* format, va_list args);

}  // namespace qov
