// Running other programs, and the current directory.
#pragma once
#include <cstddef>

namespace qov {

// Runs a command line through the command interpreter and waits for it; its result is
// not looked at.
void platform_run_shell(const char* command);
// Runs a program found along the search path with the given argument vector (ended by
// nullptr) and waits for it; a failure to start it and its exit status are ignored.
void platform_run_program(const char* const* argv);
// Fills `path` with the current directory; false when it does not fit.
bool platform_current_directory(char* path, size_t size);
// -1 on failure.
int platform_change_directory(const char* path);

}  // namespace qov
