// The header reader: one basic header at a time is read, its body checked against its
// CRC-32 and decoded into `header`; extended headers are stepped over unread.
//
// Body layout: a fixed part of 28 bytes (fields below, little-endian), then at offset
// first_header_size the zero-terminated name and, behind it, the zero-terminated comment.
#include "archive/header.h"

#include <cstring>
#include <utility>

#include "archive/archive_stream.h"
#include "archive/crc32.h"
#include "archive/names.h"
#include "extract/fs/fs.h"
#include "run/console.h"

namespace qov {

ArchiveHeader header;
ArchiveInfo archive_info;

namespace {

const char kBadHeader[] = "Bad archive header";
const char kHeaderDataError[] = "Header data error";
constexpr size_t kFixedPartSize = 28;
constexpr size_t kExtendedCrcSize = 4;

uint16_t body_word(size_t at) {
    return static_cast<uint16_t>(header.header_body[at] | (header.header_body[at + 1] << 8));
}

uint32_t body_dword(size_t at) { return body_word(at) | (static_cast<uint32_t>(body_word(at + 2)) << 16); }

void decode_fixed_part() {
    const uint8_t* b = header.header_body;
    header.first_header_size = b[0];
    header.archiver_version = b[1];
    header.min_version = b[2];
    header.host_os = b[3];
    header.flags = b[4];
    header.method = b[5];
    header.file_type = b[6];
    header.garble_modifier = b[7];
    header.timestamp = body_dword(8);
    header.compressed_size = body_dword(12);
    header.original_size = body_dword(16);
    header.file_crc = body_dword(20);
    header.filespec_pos = body_word(24);
    header.file_mode = body_word(26);
}

// A zero-terminated field of the body starting at `from`; never reads past the body.
// Gives the field's length and whether a terminator ended it.
struct BodyField {
    size_t from;
    size_t length;
};

BodyField body_field(size_t from) {
    const size_t end = header.header_size;
    if (from >= end) return {end, 0};
    const void* zero = std::memchr(header.header_body + from, 0, end - from);
    size_t length = zero ? static_cast<const uint8_t*>(zero) - (header.header_body + from) : end - from;
    return {from, length};
}

void copy_field(char* to, size_t size, BodyField field) {
    size_t n = field.length < size - 1 ? field.length : size - 1;
    std::memcpy(to, header.header_body + field.from, n);
    to[n] = 0;
}

void skip_extended_headers() {
    for (uint16_t size = read_word(); size != 0; size = read_word()) stream_skip(size + kExtendedCrcSize);
}

}  // namespace

bool read_header(bool is_main) {
    if (read_word() != kHeaderId) report_fatal(kBadHeader);
    header.header_size = read_word();
    if (header.header_size == 0) return false;
    if (header.header_size > kMaxHeaderSize) report_fatal(kBadHeader);

    crc32_reset();
    read_block(header.header_body, header.header_size);
    if (read_dword() != crc32_result()) report_fatal(kHeaderDataError);
    // Bytes behind a short body read as zero, never as an earlier header's.
    if (header.header_size < kFixedPartSize)
        std::memset(header.header_body + header.header_size, 0, kFixedPartSize - header.header_size);

    decode_fixed_part();
    BodyField name_field = body_field(header.first_header_size);
    BodyField comment_field = body_field(name_field.from + name_field.length + 1);
    if (!is_main && long_names && archive_info.long_name_in_comment) std::swap(name_field, comment_field);
    copy_field(header.name, kNameSize, name_field);
    copy_field(header.comment, kCommentSize, comment_field);

    const bool dos_like = is_dos_like_host(header.host_os);
    if (!dos_like) strip_high_bits(header.name);
    if (header.flags & kFlagSlashPaths) to_backslashes(header.name);
    if (dos_like) header.filespec_pos = path_part_length(header.name);
    const size_t name_length = std::strlen(header.name);
    header.file_name = header.name + (header.filespec_pos < name_length ? header.filespec_pos : name_length);
    if (!dos_like) strip_high_bits(header.comment);
    header.garbled = (header.flags & kFlagGarbled) != 0;

    if (is_main) {
        if (header.flags & kFlagEnvelope) {
            archive_info.envelope_present = true;
            archive_info.envelope_pos = header.file_crc;
        }
        if (header.flags & kFlagLongNameInComment) archive_info.long_name_in_comment = true;
    }
    skip_extended_headers();
    return true;
}

void skip_member_data() { stream_skip(header.compressed_size); }

}  // namespace qov
