// Command line: arguments become Options. The same rules serve the built-in command
// line that an archive comment may carry behind "))".
#include "run/options.h"

#include <string.h>

#include "format/names.h"

namespace qov {

namespace {

// The marker is two characters long, the length that apply_builtin_command_line both compares and
// skips.
constexpr char kBuiltinMarker[] = "))";

// The cast keeps the index within 0 to 255 even where char is signed, so it fits the 256 flags.
unsigned char flag_index(char letter) { return static_cast<unsigned char>(letter == 'H' ? '?' : letter); }

// Zero is ruled out first because strchr would find the table's own terminator.
bool in_letter_table(char c) { return c != 0 && strchr(kLetterTable, c) != nullptr; }

// The last character of the argument, trailing spaces not counted; 0 when none.
char last_significant_char(const char* argument) {
    size_t n = strlen(argument);
    while (n > 0 && argument[n - 1] == ' ') --n;
    return n ? argument[n - 1] : 0;
}

bool is_directory_like(char c) { return c == '\\' || c == '/' || c == ':'; }

char empty_directory[1] = "";

}  // namespace

char* no_directory() { return empty_directory; }

bool Options::opt(char letter) const { return flag[flag_index(letter)]; }
void Options::set_opt(char letter, bool on) { flag[flag_index(letter)] = on; }

// A doubled switch character standing alone, as in "--", ends the switches: whatever comes later
// is a directory or a file specification. Letters before a bad one have already set their flags.
ArgumentError Options::parse_switch_argument(const char* argument) {
    const char sc = argument[0];
    if (argument[1] == sc && argument[2] == 0) {
        switches_ended = true;
        return ArgumentError::kNone;
    }
    for (const char* p = argument + 1; *p; ++p) {
        const char letter = ascii_upper(*p);
        if (!in_letter_table(letter)) {
            bad_letter = letter;
            return ArgumentError::kBadLetter;
        }
        set_opt(letter, true);
        // G and ! take the rest of the argument as their text, its case kept: "-xgAb" sets X and G
        // and makes the password "Ab". With nothing behind it, the letter sets only its flag.
        if (letter == 'G' && p[1]) {
            password = p + 1;
            break;
        }
        if (letter == '!' && p[1]) {
            final_command = p + 1;
            break;
        }
    }
    // A quiet run needs the display program.
    if (opt('*') && !opt('D')) set_opt('*', false);
    return ArgumentError::kNone;
}

ArgumentError Options::classify_argument(char* argument) {
    const char first = argument[0];
    if (!switches_ended) {
        // The first switch argument fixes the character for good: after "-x", "/y" is no switch.
        if (switch_char == 0 && (first == '-' || first == '/')) {
            switch_char = first;
            return parse_switch_argument(argument);
        }
        if (switch_char != 0 && first == switch_char) return parse_switch_argument(argument);
    }
    const char last = last_significant_char(argument);
    // An empty or all-blank argument names nothing and is passed over.
    if (last == 0) return ArgumentError::kNone;
    // Only one directory is taken, and only before the first specification; a later "OUT/" is
    // stored as a specification.
    if (spec_count == 0 && *target_directory == 0 && is_directory_like(last)) {
        target_directory = argument;
        return ArgumentError::kNone;
    }
    if (spec_count == kMaxSpecs) return ArgumentError::kTooMany;
    raw_specs[spec_count++] = argument;
    return ArgumentError::kNone;
}

const char* Options::apply_builtin_command_line(const char* comment, ArgumentError& error) {
    error = ArgumentError::kNone;
    if (strncmp(comment, kBuiltinMarker, 2) != 0) return comment;
    const char* source = comment + 2;
    size_t n = 0;
    // A blank becomes a terminator, so "-x a" turns into two strings. At most 80 characters are
    // copied, which leaves room for the final zero.
    while (n < kBuiltinLineLength && source[n] && source[n] != '\n') {
        builtin_line[n] = source[n] == ' ' ? 0 : source[n];
        ++n;
    }
    builtin_line[n] = 0;
    const char* display_from = source + n;
    if (*display_from == '\n' && n < kBuiltinLineLength) ++display_from;
    for (size_t k = 0; k < n;) {
        if (builtin_line[k] == 0) {
            ++k;
            continue;
        }
        // Specifications, password and final command may point into builtin_line, so it must stay
        // unchanged while they are in use.
        char* token = builtin_line + k;
        error = classify_argument(token);
        if (error != ArgumentError::kNone) return display_from;
        k += strlen(token);
    }
    return display_from;
}

}  // namespace qov
