// The archive driver: opens the program's own file as the archive, reads the main
// header, holds the dialogues before extraction and walks the members.
#pragma once

namespace qov {

void run_archive();
// Ends the run with "Found %5d error(s)!" when non-fatal errors were counted.
void check_error_count();

}  // namespace qov
