// Extraction of one member to disk: the target path, the overwrite rules, the open in
// binary or text mode, the data pass, and the time stamp and attributes afterwards.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qov {

// 1 when the member was extracted, 0 when it was refused, skipped or its target failed
// to open; the stream stands at the next header afterwards.
int extract_member();
// 0: write the target; 1: skip, the reason was printed; -1: skip, the user said No.
int decide_overwrite(const char* target_path);
uint32_t get_file_timestamp(const char* path);
int set_file_timestamp(const char* path, uint32_t stamp);
int set_file_attributes(const char* path, uint16_t bits);
// The target path of the current member: install directory plus the stored path (or
// its file-name part), with any drive prefix and leading separators of the stored path
// dropped. False when it does not fit.
bool build_target_path(char* target, size_t size);
// True when a component of the path is "..".
bool has_parent_component(const char* path);

}  // namespace qov
