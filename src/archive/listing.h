// Listing: commands L and V print a heading, a row (or a block) per selected member and
// the totals; every run ends with the count line printed here.
#pragma once

namespace qov {

void print_list_headings();
void list_member();
void print_totals();

}  // namespace qov
