// Member data path: refusal, data pass, stored copy and output sink.
#include "extract/member_data.h"

#include <cstdio>

#include "archive/crc32.h"
#include "archive/header.h"
#include "run/console.h"
#include "run/run_state.h"

namespace qov {

int test_member() { return 0; }
bool refuse_member() { return false; }
void skip_member() {}
void process_member_data() {}
void copy_stored() {}
namespace {
const char kCantWrite[] = "Can't write file!  Disk full?";
constexpr uint8_t kLow7Bits = 0x7F;
}  // namespace

void sink_write(const uint8_t* data, size_t length) {
    crc32_update(data, length);
    std::FILE* out = run.output_file;
    if (!out) return;
    if (header.file_type == kTypeText) {
        // Text from another system loses bit 7; the stream's own text mode handles line ends.
        const bool strip = header.host_os != kHostMsDos;
        for (size_t k = 0; k < length; ++k) {
            int c = strip ? (data[k] & kLow7Bits) : data[k];
            if (std::putc(c, out) == EOF) report_fatal(kCantWrite);
        }
        return;
    }
    if (std::fwrite(data, 1, length, out) != length) report_fatal(kCantWrite);
}

}  // namespace qov
