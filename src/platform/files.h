// Thin wrappers of the system's file calls that the stream and the file-system layer
// need beyond the C library's portable ones. Paths here are in the system's own form.
#pragma once
#include <cstdint>
#include <cstdio>

namespace qov {

// DOS attribute bits as the system can express them.
constexpr unsigned kAttrReadOnly = 0x01;
constexpr unsigned kAttrDirectory = 0x10;

// Seeks an open stream to an absolute 64-bit offset; false on failure.
bool platform_seek(std::FILE* file, uint64_t offset);
// Size of an open file in bytes, 0 when it can't be told.
uint64_t platform_file_size(std::FILE* file);

// Directory and read-only bits of a path; -1 when it can't be examined.
int platform_get_attributes(const char* path);
// Applies the read-only bit (removes every write permission); other bits have no form
// here. -1 on failure.
int platform_set_attributes(const char* path, unsigned bits);
bool platform_exists(const char* path);
bool platform_writable(const char* path);
int platform_mkdir(const char* path);
int platform_delete(const char* path);

// Modification time of an open file as a DOS local date and time; 0 when unknown.
uint32_t platform_get_file_time(std::FILE* file);
// Sets the modification and access time of an open file from a DOS local date and time.
int platform_set_file_time(std::FILE* file, uint32_t dos_time);

}  // namespace qov
