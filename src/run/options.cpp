// Command line: arguments become Options. The same rules serve the built-in command
// line that an archive comment may carry behind "))". Also the usage and help text.
#include "run/options.h"

#include <cstdio>
#include <cstring>

#include "platform/own_path.h"
#include "run/console.h"

namespace qov {

Options options;

namespace {

constexpr char kBuiltinMarker[] = "))";
constexpr int kHelpColumn = 35;

unsigned char flag_index(char letter) {
    return static_cast<unsigned char>(letter == 'H' ? '?' : letter);
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool in_letter_table(char c) { return c != 0 && std::strchr(kLetterTable, c) != nullptr; }

// The last character of the argument, trailing spaces not counted; 0 when none.
char last_significant_char(const char* argument) {
    size_t n = std::strlen(argument);
    while (n > 0 && argument[n - 1] == ' ') --n;
    return n ? argument[n - 1] : 0;
}

bool is_directory_like(char c) { return c == '\\' || c == '/' || c == ':'; }

[[noreturn]] void refuse_letter(char letter) {
    print_banner();
    std::printf("Bad switch or command: %c\n\n", letter);
    print_usage();
    end_run(1);
}

}  // namespace

bool opt(char letter) { return options.flag[flag_index(letter)]; }
void set_opt(char letter, bool on) { options.flag[flag_index(letter)] = on; }

void parse_switch_argument(const char* argument) {
    const char sc = argument[0];
    if (argument[1] == sc && argument[2] == 0) {
        options.switches_ended = true;
        return;
    }
    for (const char* p = argument + 1; *p; ++p) {
        char letter = upper(*p);
        if (!in_letter_table(letter)) refuse_letter(letter);
        set_opt(letter, true);
        if (letter == 'G' && p[1]) {
            options.password = p + 1;
            break;
        }
        if (letter == '!' && p[1]) {
            options.final_command = p + 1;
            break;
        }
    }
    // A quiet run needs the display program.
    if (opt('*') && !opt('D')) set_opt('*', false);
}

void classify_argument(char* argument) {
    const char first = argument[0];
    if (!options.switches_ended) {
        if (options.switch_char == 0 && (first == '-' || first == '/')) {
            options.switch_char = first;
            parse_switch_argument(argument);
            return;
        }
        if (options.switch_char != 0 && first == options.switch_char) {
            parse_switch_argument(argument);
            return;
        }
    }
    const char last = last_significant_char(argument);
    // An empty or all-blank argument names nothing and is passed over.
    if (last == 0) return;
    if (options.spec_count == 0 && *options.target_directory == 0 && is_directory_like(last)) {
        options.target_directory = argument;
        return;
    }
    if (options.spec_count == kMaxSpecs) report_fatal("Too many arguments");
    options.raw_specs[options.spec_count++] = argument;
}

const char* apply_builtin_command_line(const char* comment) {
    if (std::strncmp(comment, kBuiltinMarker, 2) != 0) return comment;
    const char* source = comment + 2;
    size_t n = 0;
    while (n < kBuiltinLineLength && source[n] && source[n] != '\n') {
        options.builtin_line[n] = source[n] == ' ' ? 0 : source[n];
        ++n;
    }
    options.builtin_line[n] = 0;
    const char* display_from = source + n;
    if (*display_from == '\n' && n < kBuiltinLineLength) ++display_from;
    for (size_t k = 0; k < n;) {
        if (options.builtin_line[k] == 0) {
            ++k;
            continue;
        }
        char* token = options.builtin_line + k;
        classify_argument(token);
        k += std::strlen(token);
    }
    return display_from;
}

void print_usage() {
    static const char* const kTwoColumns[][2] = {
        {"e: Extract files", "v: Verbosely list contents"},
        {"l: List contents", "x: eXtract files with pathname (default)"},
    };
    static const char* const kSwitchColumns[][2] = {
        {"a: show ANSI comments", "m: Make directories"},
        {"b: prompt for directory", "n: only New files"},
        {"c: skip time stamp Check", "o: Overwrite files"},
        {"d: display program option", "p: match with Pathname"},
        {"f: Freshen existing files", "s: skip virus/Security check"},
        {"g: unGarble with password", "u: Update files"},
        {"i: no progress Indicator", "w: skip extract prompt"},
        {"j: process Win95 archive", "y: assume Yes on queries"},
        {"k: long extract messages", "!: execute command option"},
    };
    std::printf("Usage: QOVSFX [-command] [-switch(s)] [directory\\] [file(s)]\n");
    std::printf("\nCommands:\n");
    for (const auto& row : kTwoColumns) std::printf("%-*s%s\n", kHelpColumn, row[0], row[1]);
    std::printf("t: Test contents\n");
    std::printf("\nSwitches:\n");
    for (const auto& row : kSwitchColumns) std::printf("%-*s%s\n", kHelpColumn, row[0], row[1]);
    std::printf("\nDO NOT contact us concerning the application that you are installing.\n");
}

void find_own_path(char* path, size_t size, const char* argument_zero) {
    if (platform_own_executable_path(path, size)) return;
    const char* fallback = (argument_zero && *argument_zero) ? argument_zero : "QOVSFX.EXE";
    std::snprintf(path, size, "%s", fallback);
}

}  // namespace qov
