// Thin wrappers of the system's file calls that the stream and the file-system layer
// need beyond the C library's portable ones.
#pragma once
#include <cstdint>
#include <cstdio>

namespace qov {

// Seeks an open stream to an absolute 64-bit offset; false on failure.
bool platform_seek(std::FILE* file, uint64_t offset);
// Size of an open file in bytes, 0 when it can't be told.
uint64_t platform_file_size(std::FILE* file);

}  // namespace qov
