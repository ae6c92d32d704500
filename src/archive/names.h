// Small operations on stored names and paths, shared by the header reader, the
// listing, file selection and extraction.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qov {

// True for the hosts whose names and attributes follow DOS rules (MS-DOS and WIN95).
bool is_dos_like_host(uint8_t host_os);
// 0 when the path holds no backslash, '/' or ':'; otherwise the index just behind
// the last of them.
uint16_t path_part_length(const char* path);
// Every '/' becomes a backslash, in place.
void to_backslashes(char* text);
// Every character loses bit 7, in place.
void strip_high_bits(char* text);
// Compares two texts ignoring the case of the ASCII letters a to z only.
bool equal_ignoring_case(const char* a, const char* b);
bool equal_ignoring_case(const char* a, const char* b, size_t n);
char ascii_upper(char c);

}  // namespace qov
