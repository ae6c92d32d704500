// Selection list and member selection.
#include "extract/select.h"

#include <stdio.h>

#include "extract/wildcard.h"
#include "format/names.h"

namespace qov {

size_t Selection::find(const char* spec) const {
    for (size_t i = 0; i < count_; ++i)
        if (equal_ignoring_case(specs_[i], spec)) return i + 1;
    return 0;
}

void Selection::add(const char* spec) {
    // The 1-based result of find makes any hit nonzero, even one in the first slot.
    if (find(spec) || count_ == kMaxSpecs) return;
    snprintf(specs_[count_++], kPathSize, "%s", spec);
}

bool Selection::selects(size_t index, const ArchiveHeader& member) const {
    // Takes the 0 that find and select return for no entry, and keeps the subtraction below in
    // range.
    if (index == 0 || index > count_) return false;
    const char* spec = specs_[index - 1];
    const uint16_t path_length = path_part_length(spec);
    if (match_with_path || path_length > 0) {
        // Lengths are compared first so a mere prefix can't pass: "SRC\*.C" gives 4, which differs
        // from the 8 of "SRC\LIB\A.C".
        if (path_length != member.filespec_pos) return false;
        if (!equal_ignoring_case(spec, member.name, path_length)) return false;
    }
    return wildcard_match(member.file_name, spec + path_length);
}

size_t Selection::select(const ArchiveHeader& member) const {
    // Entries are tried in the order added, so the earliest of several matches wins.
    for (size_t i = 1; i <= count_; ++i)
        if (selects(i, member)) return i;
    return 0;
}

}  // namespace qov
