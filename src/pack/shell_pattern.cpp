// Shell wildcard matching, with backtracking to the last '*' only: a later '*' can
// always take over what an earlier one would have matched.
#include "pack/shell_pattern.h"

namespace qov::pack {

namespace {

// The bracket expression at `p` (just behind '['): whether `c` is in it, and `end`
// behind its ']'. False with `end` null when there is no closing ']': the '[' is then
// an ordinary character.
bool in_set(const char* p, char c, const char*& end) {
    const bool negated = *p == '!' || *p == '^';
    if (negated) ++p;
    bool found = false;
    for (bool first = true; *p && (first || *p != ']'); first = false) {
        char low = *p++;
        if (low == '\\' && *p) low = *p++;
        char high = low;
        if (*p == '-' && p[1] && p[1] != ']') {
            high = p[1];
            p += 2;
            if (high == '\\' && *p) high = *p++;
        }
        if (static_cast<unsigned char>(c) >= static_cast<unsigned char>(low) &&
            static_cast<unsigned char>(c) <= static_cast<unsigned char>(high))
            found = true;
    }
    if (*p != ']') {
        end = nullptr;
        return false;
    }
    end = p + 1;
    return found != negated;
}

}  // namespace

bool shell_pattern_matches(const char* pattern, const char* text, bool whole_path) {
    const char* p = pattern;
    const char* t = text;
    const char* star = nullptr;  // behind the last '*' met
    const char* star_text = nullptr;
    for (;;) {
        if (*p == '*') {
            while (*p == '*') ++p;
            star = p;
            star_text = t;
            continue;
        }
        if (*t == 0) return *p == 0;
        const bool separator = whole_path && *t == '/';
        bool matched = false;
        const char* next = p + 1;
        if (*p == '?') {
            matched = !separator;
        } else if (*p == '[') {
            const char* end;
            const bool member = in_set(p + 1, *t, end);
            if (end) {
                matched = member && !separator;
                next = end;
            } else {
                matched = *t == '[';
            }
        } else if (*p == '\\' && p[1]) {
            matched = *t == p[1];
            next = p + 2;
        } else if (*p) {
            matched = *t == *p;
        }
        if (matched) {
            p = next;
            ++t;
            continue;
        }
        // Let the last '*' take one more character, unless that would be a '/'.
        if (!star || (whole_path && *star_text == '/')) return false;
        p = star;
        t = ++star_text;
    }
}

}  // namespace qov::pack
