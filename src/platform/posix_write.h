// The one write loop of the POSIX forms: a buffer to a descriptor, whole, through
// interrupted and partial writes.
#pragma once
#include <stddef.h>

namespace qov {

// False when not every byte could be written; `written` counts those that were.
bool write_all(int handle, const void* data, size_t length, size_t& written);

}  // namespace qov
