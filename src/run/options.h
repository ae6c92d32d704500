// Options: the commands and switches of the run, the target directory, the password,
// the final command and the file specifications, from the real command line or from
// the built-in command line that the archive comment may carry.
#pragma once
#include <stddef.h>

#include "extract/select.h"

namespace qov {

constexpr size_t kBuiltinLineLength = 80;
// Five commands and twenty-two switches.
constexpr char kLetterTable[] = "ELTVXABCDFGIJKMNOPSUWYZ*?H!";

// The empty target directory of a run that names none.
char* no_directory();

// What classifying an argument can run into.
enum class ArgumentError : char { kNone, kBadLetter, kTooMany };

struct Options {
    bool flag[256] = {};  // by upper-case letter; '?' and 'H' share the flag of '?'
    char switch_char = 0;  // 0 until the first switch argument fixes it
    bool switches_ended = false;
    bool had_arguments = false;
    char* target_directory = no_directory();  // a typed install directory replaces it
    const char* password = "";
    const char* final_command = "";
    const char* raw_specs[kMaxSpecs] = {};
    size_t spec_count = 0;
    char builtin_line[kBuiltinLineLength + 1] = "";
    char bad_letter = 0;  // the letter of a kBadLetter error

    // True when the letter's flag is set (commands and switches alike).
    bool opt(char letter) const;
    void set_opt(char letter, bool on);

    ArgumentError classify_argument(char* argument);
    ArgumentError parse_switch_argument(const char* argument);
    // Classifies the built-in command line of the comment, if it has one; gives the part
    // of the comment to display.
    const char* apply_builtin_command_line(const char* comment, ArgumentError& error);
};

}  // namespace qov
