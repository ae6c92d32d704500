// Entry point of the extractor.
#include "run/entry.h"

namespace qov {

int qovsfx_main(int, char**) { return 0; }
void cleanup_at_exit() {}
void on_break(int) {}

}  // namespace qov
