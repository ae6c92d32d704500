// Locating the archive: scan for the first basic header whose body CRC holds, take the
// trailer from the six bytes before it, and check the image's CRC-32.
#include "archive/locate.h"

#include "archive/archive_stream.h"
#include "archive/crc32.h"
#include "archive/header.h"
#include "archive/image_size.h"
#include "run/console.h"
#include "run/options.h"

namespace qov {

namespace {

constexpr uint8_t kIdLow = 0x60;
constexpr uint8_t kIdHigh = 0xEA;
constexpr uint64_t kTrailerSize = 6;
constexpr size_t kImagePieceSize = 256;

// True when a basic header whose body CRC holds starts at the stream's position
// (just behind its two id bytes).
bool candidate_confirmed() {
    uint16_t size = read_word();
    if (size > kMaxHeaderSize) return false;
    crc32_reset();
    read_block(header.header_body, size);
    return read_dword() == crc32_result();
}

bool image_crc_matches(uint64_t image_size, uint32_t stored) {
    uint8_t piece[kImagePieceSize];
    stream_seek(0);
    crc32_reset();
    for (uint64_t due = image_size; due > 0;) {
        size_t want = due < kImagePieceSize ? static_cast<size_t>(due) : kImagePieceSize;
        size_t got = read_block(piece, want);
        if (got == 0) break;
        due -= got;
    }
    return crc32_result() == stored;
}

}  // namespace

uint64_t scan_for_header(uint64_t limit) {
    uint64_t p = stream_tell();
    for (;;) {
        if (p >= limit) return p;
        if (read_byte() != kIdLow) {
            ++p;
            continue;
        }
        if (read_byte() == kIdHigh && candidate_confirmed()) {
            stream_seek(p);
            return p;
        }
        stream_seek(++p);
    }
}

void locate_archive() {
    const ImageExtent image = find_image_extent();
    stream_seek(image.size);
    archive_info.archive_start = scan_for_header(image.scan_limit);
    stream_back(kTrailerSize);
    read_word();
    const uint32_t stored_image_crc = read_dword();
    if (!image_crc_matches(image.size, stored_image_crc) && !opt('S'))
        report_fatal("Damaged self-extractor. Could be virus damage.");
    stream_seek(archive_info.archive_start);
}

}  // namespace qov
