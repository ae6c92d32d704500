// Directories on the way to a target: each missing one is created, after one question
// per member unless switch Y or M.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qov {

constexpr size_t kNoSeparator = static_cast<size_t>(-1);

// 0 when every directory of the path exists or was made; 1 after a refusal or failure.
int ensure_directories(const char* target_path, uint16_t file_type);
// Where the walk starts: behind a drive, one leading "." or ".." before a separator,
// and one leading separator.
size_t skip_path_prefix(const char* path);
// The next separator at or after `at`; for a directory member the end of the path when
// none follows; kNoSeparator otherwise, and at the end of the path.
size_t next_separator(const char* path, size_t at, uint16_t file_type);

}  // namespace qov
