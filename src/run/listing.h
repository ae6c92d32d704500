// Listing: commands L and V print a heading, a row (or a block) per selected member and
// the totals; every run ends with the count line printed here.
#pragma once
#include "archive/header.h"
#include "run/console.h"
#include "run/options.h"
#include "run/run_state.h"

namespace qov {

void print_list_headings(Console& console, const RunState& run);
// The member's row; adds it to the totals.
void list_member(Console& console, const Options& options, RunState& run, const ArchiveHeader& header);
void print_totals(Console& console, const RunState& run);

}  // namespace qov
