// Progress display: the percent indicator, or calls of the external display program.
#pragma once
#include <cstdint>

namespace qov {

// The byte count that progress is measured against.
extern int32_t progress_total;

void show_progress(int32_t bytes_done);

}  // namespace qov
