// Locating the archive behind the program's own image, and the image integrity check
// against the CRC-32 that the trailer holds.
#pragma once
#include <cstdint>

namespace qov {

// Finds the archive, checks the image (its failure ends the run unless switch S) and
// leaves the stream at the archive's main header.
void locate_archive();
// The first confirmed basic header at or after the stream's position and below the
// limit; a failed scan gives an offset at or above the limit.
uint64_t scan_for_header(uint64_t limit);

}  // namespace qov
