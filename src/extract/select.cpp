// Selection list and member selection. A specification's path part (up to its last
// backslash, '/' or ':') must equal the member's directory part when given, or always
// with switch P; its pattern part is matched against the member's file name.
#include "extract/select.h"

#include <cstdlib>
#include <cstring>

#include "archive/header.h"
#include "archive/names.h"
#include "extract/wildcard.h"
#include "run/console.h"
#include "run/options.h"
#include "run/run_state.h"

namespace qov {

namespace {
char* file_specs[kMaxSpecs];
size_t file_spec_count = 0;
}  // namespace

size_t find_spec(const char* spec) {
    for (size_t i = 0; i < file_spec_count; ++i)
        if (equal_ignoring_case(file_specs[i], spec)) return i + 1;
    return 0;
}

void add_spec(const char* spec) {
    if (find_spec(spec) || file_spec_count == kMaxSpecs) return;
    const size_t length = std::strlen(spec);
    char* copy = static_cast<char*>(std::malloc(length + 1));
    if (!copy) report_fatal("Out of memory");
    std::memcpy(copy, spec, length + 1);
    file_specs[file_spec_count++] = copy;
}

size_t select_member() {
    char spec[kPathSize];
    for (size_t i = 0; i < file_spec_count; ++i) {
        std::strncpy(spec, file_specs[i], sizeof spec - 1);
        spec[sizeof spec - 1] = 0;
        const uint16_t path_length = path_part_length(spec);
        if (opt('P') || path_length > 0) {
            if (path_length != header.filespec_pos) continue;
            if (!equal_ignoring_case(spec, header.name, path_length)) continue;
        }
        if (wildcard_match(header.file_name, spec + path_length)) return i + 1;
    }
    return 0;
}

}  // namespace qov
