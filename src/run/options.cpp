// Command line and built-in command line.
#include "run/options.h"

namespace qov {

Options options;

bool opt(char letter) { return options.flag[static_cast<unsigned char>(letter == 'H' ? '?' : letter)]; }
void set_opt(char letter, bool on) { options.flag[static_cast<unsigned char>(letter == 'H' ? '?' : letter)] = on; }

void classify_argument(const char*) {}
void parse_switch_argument(const char*) {}
const char* apply_builtin_command_line(const char* comment) { return comment; }
void print_usage() {}
void find_own_path(char*, size_t, const char*) {}

}  // namespace qov
