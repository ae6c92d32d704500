// Extraction to disk.
#include "extract/extract.h"

#include "archive/header.h"

namespace qov {

int extract_member() {
    skip_member_data();
    return 0;
}

}  // namespace qov
