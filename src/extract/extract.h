// Extraction of one member to disk.
#pragma once

namespace qov {

// 1 when the member was extracted, 0 when it was refused, skipped or its target failed
// to open; the stream stands at the next header afterwards.
int extract_member();

}  // namespace qov
