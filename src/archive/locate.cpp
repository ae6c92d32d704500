// Locating the archive: scan for the first basic header whose body CRC holds, take the
// trailer from the six bytes before it, and check the image's CRC-32. A reader of any
// file first takes a header at offset 0 as a bare archive, and checks no image that
// has no room for a trailer before the archive.
#include "archive/image_size.h"
#include "archive/header.h"

namespace qov {

// True when a basic header whose body CRC holds starts at the stream's position (just
// behind its two id bytes). The end of the file leaves the stream failed.
bool ArchiveReader::candidate_confirmed() {
    const uint16_t size = stream.read_word();
    if (stream.failed() || size > kMaxHeaderSize) return false;
    Crc32 crc;
    stream.read_block(header.header_body, size, crc);
    const uint32_t stored = stream.read_dword();
    return !stream.failed() && stored == crc.result();
}

bool ArchiveReader::image_crc_matches(const ImageExtent& image, uint32_t stored) {
    return image_crc(stream, image) == stored;
}

Status ArchiveReader::scan_for_header(uint64_t limit, uint64_t& found) {
    uint64_t p = stream.tell();
    for (;;) {
        if (p >= limit) {
            found = p;
            return Status::kOk;
        }
        const uint8_t low = stream.read_byte();
        if (stream.failed()) return Status::kOutOfData;
        if (low != kHeaderIdLow) {
            ++p;
            continue;
        }
        const uint8_t high = stream.read_byte();
        if (stream.failed()) return Status::kOutOfData;
        const bool confirmed = high == kHeaderIdHigh && candidate_confirmed();
        if (stream.failed()) return Status::kOutOfData;
        if (confirmed) {
            stream.seek(p);
            found = p;
            return Status::kOk;
        }
        stream.seek(++p);
    }
}

// True when a confirmed basic header starts at offset 0; leaves the stream unfailed.
bool ArchiveReader::bare_archive() {
    stream.seek(0);
    const bool id = stream.read_byte() == kHeaderIdLow && stream.read_byte() == kHeaderIdHigh;
    const bool confirmed = id && candidate_confirmed();
    stream.clear_failure();
    return confirmed;
}

Status ArchiveReader::locate(const LocateRules& rules) {
    if (rules.any_file && bare_archive()) {
        info.archive_start = 0;
        stream.seek(0);
        return Status::kOk;
    }
    ImageExtent image;
    if (!find_image_extent(stream, image)) return Status::kOutOfData;
    stream.seek(image.size);
    const Status scan = scan_for_header(image.scan_limit, info.archive_start);
    if (!ok(scan)) return scan;
    if (rules.any_file) {
        if (info.archive_start >= image.scan_limit) return Status::kBadHeader;
        if (info.archive_start < image.size + kTrailerSize) {
            stream.seek(info.archive_start);
            return Status::kOk;
        }
    }
    stream.back(kTrailerSize);
    stream.read_word();
    const uint32_t stored_image_crc = stream.read_dword();
    if (stream.failed()) return Status::kOutOfData;
    if (!image_crc_matches(image, stored_image_crc) && rules.check_image) return Status::kBadImage;
    stream.seek(info.archive_start);
    return Status::kOk;
}

}  // namespace qov
