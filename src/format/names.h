// Stored names and paths: the separators they use, ASCII case, and the small
// operations that the header reader, selection, extraction and the writer share.
// Stored paths separate their parts with a backslash; with the slash flag a '/'
// is read as one too, and a drive prefix "C:" may lead.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qov {

constexpr char kStoredSeparator = '\\';

inline bool is_path_separator(char c) { return c == '\\' || c == '/'; }
inline char ascii_upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
// Upper-cases the ASCII letters a to z in place.
void upcase_ascii(char* text);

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

}  // namespace qov
