// RunState: the single record of the run itself: its mode, the program's own path,
// the counters and the target file being written.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qov {

constexpr size_t kPathSize = 512;

// Run modes, also handed to the display program.
enum RunMode : char {
    kModeExtract = 'E',
    kModeTest = 'T',
    kModeList = 'L',
    kModeDisplayStart = '+',
    kModeDisplayEnd = '-',
};

struct RunState {
    char mode;
    bool with_paths;
    bool verbose_listing;
    char own_path[kPathSize];
    const char* program_name;  // points into own_path
    bool banner_printed;
    bool secured;
    int16_t error_count;
    int16_t file_count;
    uint32_t total_original;
    uint32_t total_compressed;
    std::FILE* output_file;
    char output_path[kPathSize];
};

extern RunState run;

// Adds one non-fatal error to the run's count.
void count_error();

}  // namespace qov
