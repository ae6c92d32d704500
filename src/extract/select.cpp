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
    if (find(spec) || count_ == kMaxSpecs) return;
    snprintf(specs_[count_++], kPathSize, "%s", spec);
}

size_t Selection::select(const ArchiveHeader& member) const {
    for (size_t i = 0; i < count_; ++i) {
        const char* spec = specs_[i];
        const uint16_t path_length = path_part_length(spec);
        if (match_with_path || path_length > 0) {
            if (path_length != member.filespec_pos) continue;
            if (!equal_ignoring_case(spec, member.name, path_length)) continue;
        }
        if (wildcard_match(member.file_name, spec + path_length)) return i + 1;
    }
    return 0;
}

}  // namespace qov
