// The data path of one member, shared by testing and extraction: refusal, the data pass
// (stored copy or decoder) with its CRC verdict, and the output sink.
#include "extract/member_data.h"

#include <cstdio>

#include "archive/archive_stream.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "decode/decoder.h"
#include "decode/garble.h"
#include "extract/fs/fs.h"
#include "run/console.h"
#include "run/options.h"
#include "run/progress.h"
#include "run/run_state.h"

namespace qov {

namespace {

const char kCantWrite[] = "Can't write file!  Disk full?";
const char kCantRead[] = "Can't read file!  Damaged file?";
constexpr uint8_t kLow7Bits = 0x7F;

void unscramble(uint8_t* data, size_t length) {
    for (size_t k = 0; k < length; ++k) data[k] ^= next_key_byte(header.garble_modifier);
}

}  // namespace

void skip_member() {
    std::printf("Skipped %s\n", header.name);
    skip_member_data();
}

bool refuse_member() {
    if (header.garbled && !opt('G')) {
        std::printf("File is encrypted, ");
        skip_member();
        return true;
    }
    if (header.host_os == kHostWin95 && !long_names && !opt('J')) {
        std::printf("Requires WIN95 DOS support or -j option, ");
        skip_member();
        return true;
    }
    return false;
}

int test_member() {
    if (refuse_member()) return 0;
    run.output_file = nullptr;
    std::printf("Testing %s, ", header.name);
    process_member_data();
    return 1;
}

void copy_stored() {
    uint32_t done = 0;
    show_progress(0);
    while (header.compressed_size > 0) {
        const size_t n = header.compressed_size < kWindowSize ? header.compressed_size : kWindowSize;
        if (stream_read(window, n) != n) report_fatal(kCantRead);
        if (header.garbled) unscramble(window, n);
        sink_write(window, n);
        header.compressed_size -= static_cast<uint32_t>(n);
        done += static_cast<uint32_t>(n);
        show_progress(static_cast<int32_t>(done));
    }
}

void process_member_data() {
    crc32_reset();
    if (opt('K')) std::printf("%10ld bytes, ", static_cast<long>(static_cast<int32_t>(header.original_size)));
    if (header.file_type != kTypeDirectory) {
        reset_password_cursor();
        progress_total = static_cast<int32_t>(header.original_size);
        if (header.method == 0)
            copy_stored();
        else
            decode_member();
        // Whatever the decoder left unread of the member is passed over, so that the
        // next header is read where it stands.
        skip_member_data();
        header.compressed_size = 0;
        show_progress(progress_total);
    }
    // A write that fails only when the stream's buffer goes out must not pass as OK.
    if (run.output_file && std::fflush(run.output_file) != 0) report_fatal(kCantWrite);
    if (crc32_result() == header.file_crc) {
        std::printf("OK   \n");
    } else {
        std::printf("Data error!\n");
        count_error();
    }
}

void sink_write(const uint8_t* data, size_t length) {
    poll_break();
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
