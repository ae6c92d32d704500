// Wildcard matching, one pass over the pattern.
#include "extract/wildcard.h"

#include "format/names.h"

namespace qov {

namespace {
constexpr char kMatchAll[] = "*.*";

// Moves forward to the next '.' or the end of the text.
const char* to_next_dot(const char* p) {
    while (*p && *p != '.') ++p;
    return p;
}
}  // namespace

bool wildcard_match(const char* name, const char* pattern) {
    if (equal_ignoring_case(pattern, kMatchAll)) return true;
    const char* n = name;
    for (const char* p = pattern; *p;) {
        switch (*p) {
            case '*':
                n = to_next_dot(n);
                p = to_next_dot(p);
                break;
            case '?':
                if (*n && *n != '.') ++n;
                ++p;
                break;
            case '.':
                if (*n == 0) {
                    ++p;
                    break;
                }
                [[fallthrough]];
            default:
                if (*n == 0 || ascii_upper(*n) != ascii_upper(*p)) return false;
                ++n;
                ++p;
        }
    }
    return *n == 0;
}

}  // namespace qov
