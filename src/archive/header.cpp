// Header reader.
#include "archive/header.h"

namespace qov {

ArchiveHeader header;
ArchiveInfo archive_info;

bool read_header(bool) { return false; }
void skip_member_data() {}

}  // namespace qov
