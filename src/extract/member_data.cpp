// Member data path: refusal, data pass, stored copy and output sink.
#include "extract/member_data.h"

#include "archive/crc32.h"

namespace qov {

int test_member() { return 0; }
bool refuse_member() { return false; }
void skip_member() {}
void process_member_data() {}
void copy_stored() {}
void sink_write(const uint8_t* data, size_t length) { crc32_update(data, length); }

}  // namespace qov
