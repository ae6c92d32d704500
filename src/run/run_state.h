// RunState: the record of the run itself: its mode, the program's own path and the
// counters of the member walk.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "extract/fs/fs.h"

namespace qov {

// Run modes, also handed to the display program.
enum RunMode : char {
    kModeExtract = 'E',
    kModeTest = 'T',
    kModeList = 'L',
    kModeDisplayStart = '+',
    kModeDisplayEnd = '-',
};

struct RunState {
    char mode = kModeExtract;
    bool with_paths = true;
    bool verbose_listing = false;
    char own_path[kPathSize] = "";
    const char* program_name = own_path;  // points into own_path
    bool banner_printed = false;
    bool secured = false;
    int16_t file_count = 0;
    uint32_t total_original = 0;
    uint32_t total_compressed = 0;
};

}  // namespace qov
