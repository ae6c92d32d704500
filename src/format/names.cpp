// Stored names and paths: separators, high bits, case-blind comparison.
#include "format/names.h"

#include "format/archive_layout.h"

namespace qov {

void upcase_ascii(char* text) {
    for (; *text; ++text) *text = ascii_upper(*text);
}

bool is_dos_like_host(uint8_t host_os) { return host_os == kHostMsDos || host_os == kHostWin95; }

// Scans the whole path and keeps the index behind the latest separator, so path plus the result is
// the bare file name: "C:\dir\a.txt" gives 7.
uint16_t path_part_length(const char* path) {
    size_t behind_last = 0;
    for (size_t i = 0; path[i]; ++i)
        if (is_path_separator(path[i]) || path[i] == ':') behind_last = i + 1;
    return static_cast<uint16_t>(behind_last);
}

void to_backslashes(char* text) {
    for (; *text; ++text)
        if (*text == '/') *text = kStoredSeparator;
}

void strip_high_bits(char* text) {
    for (; *text; ++text) *text = static_cast<char>(*text & 0x7F);
}

bool equal_ignoring_case(const char* a, const char* b, size_t n) {
    for (size_t i = 0; i < n; ++i) {
        if (a[i] != b[i] && ascii_upper(a[i]) != ascii_upper(b[i])) return false;
        // Both characters are equal here, so a zero ends both texts; stopping now keeps the loop
        // from reading behind them when n is larger.
        if (a[i] == 0) return true;
    }
    return true;
}

// The largest size_t serves as no limit: the terminator or a difference ends the comparison.
bool equal_ignoring_case(const char* a, const char* b) { return equal_ignoring_case(a, b, static_cast<size_t>(-1)); }

}  // namespace qov
