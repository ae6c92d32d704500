// File selection: the file specifications of the run, kept once as `file_specs`, and
// the test of each member against them.
#pragma once
#include <cstddef>

namespace qov {

// Appends a copy of the file specification unless an equal one (ignoring ASCII case) is
// there already; "Out of memory" when the copy can't be made.
void add_spec(const char* spec);
// 1-based index of the entry equal to the text ignoring ASCII case, 0 when none.
size_t find_spec(const char* spec);
// 1-based index of the first entry that selects the current member, 0 when none.
size_t select_member();

}  // namespace qov
