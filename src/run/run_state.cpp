// The run's single state record.
#include "run/run_state.h"

namespace qov {

RunState run;

void count_error() { ++run.error_count; }

}  // namespace qov
