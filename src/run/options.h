// Options: the commands and switches of the run, the target directory, the password,
// the final command and the file specifications, from the real command line or from
// the built-in command line that the archive comment may carry.
#pragma once
#include <cstddef>

namespace qov {

constexpr size_t kMaxSpecs = 64;
constexpr size_t kBuiltinLineLength = 80;
// Five commands and twenty-two switches.
constexpr char kLetterTable[] = "ELTVXABCDFGIJKMNOPSUWYZ*?H!";

struct Options {
    bool flag[256];  // by upper-case letter; '?' and 'H' share the flag of '?'
    char switch_char;  // 0 until the first switch argument fixes it
    bool switches_ended;
    bool had_arguments;
    char* target_directory;  // a typed install directory replaces it
    const char* password;
    const char* final_command;
    const char* raw_specs[kMaxSpecs];
    size_t spec_count;
    char builtin_line[kBuiltinLineLength + 1];
};

extern Options options;

// True when the letter's flag is set (commands and switches alike).
bool opt(char letter);
void set_opt(char letter, bool on);

void classify_argument(char* argument);
void parse_switch_argument(const char* argument);
// Classifies the built-in command line of the comment, if it has one; gives the part
// of the comment to display.
const char* apply_builtin_command_line(const char* comment);
void print_usage();
// Fills a 512-byte text with the path of the program's own file.
void find_own_path(char* path, size_t size, const char* argument_zero);

}  // namespace qov
