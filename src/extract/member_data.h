// The data path of one member: refusal of members that can't be processed, the data
// pass with its CRC verdict, the stored copy with unscrambling, and the output sink
// through which every member byte reaches the CRC-32 and the target file.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qov {

// 1 when the member was tested, 0 when it was refused.
int test_member();
// True when the member is refused: reason and "Skipped %s\n" printed, data skipped.
bool refuse_member();
void skip_member();
void process_member_data();
void copy_stored();
// Adds the bytes to the running CRC-32 and writes them to the target, if any; a
// failing write ends the run.
void sink_write(const uint8_t* data, size_t length);

}  // namespace qov
