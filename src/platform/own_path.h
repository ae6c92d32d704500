// Where the program's own executable file is.
#pragma once
#include <cstddef>

namespace qov {

// The directory separator of the system's paths.
constexpr char kSystemSeparator = '/';

// Fills `path` with the full path of the running executable; false when the system
// can't tell (or the path does not fit).
bool platform_own_executable_path(char* path, size_t size);

}  // namespace qov
