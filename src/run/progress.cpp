// Progress display (percent indicator and display program).
#include "run/progress.h"

namespace qov {

int32_t progress_total;

void show_progress(int32_t) {}

}  // namespace qov
