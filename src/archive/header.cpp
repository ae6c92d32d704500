// The header reader: one basic header at a time is read, its body checked against its
// CRC-32 and decoded into `header`; of the extended headers behind a file header the
// first Unix record is read and checked, the rest are stepped over unread.
//
// Body layout: the fixed part (fields at the offsets of the archive layout,
// little-endian), then at offset first_header_size the zero-terminated name and,
// behind it, the zero-terminated comment.
#include "archive/header.h"

#include <string.h>

#include "format/names.h"

namespace qov {

namespace {

uint16_t body_word(const ArchiveHeader& h, size_t at) {
    return static_cast<uint16_t>(h.header_body[at] | (h.header_body[at + 1] << 8));
}

uint32_t body_dword(const ArchiveHeader& h, size_t at) {
    return body_word(h, at) | (static_cast<uint32_t>(body_word(h, at + 2)) << 16);
}

void decode_fixed_part(ArchiveHeader& h) {
    const uint8_t* b = h.header_body;
    h.first_header_size = b[kAtFirstHeaderSize];
    h.archiver_version = b[kAtArchiverVersion];
    h.min_version = b[kAtMinVersion];
    h.host_os = b[kAtHostOs];
    h.flags = b[kAtFlags];
    h.method = b[kAtMethod];
    h.file_type = b[kAtFileType];
    h.garble_modifier = b[kAtGarbleModifier];
    h.timestamp = body_dword(h, kAtTimestamp);
    h.compressed_size = body_dword(h, kAtCompressedSize);
    h.original_size = body_dword(h, kAtOriginalSize);
    h.file_crc = body_dword(h, kAtFileCrc);
    h.filespec_pos = body_word(h, kAtFilespecPos);
    h.file_mode = body_word(h, kAtFileMode);
}

// A zero-terminated field of the body starting at `from`; never reads past the body.
struct BodyField {
    size_t from;
    size_t length;
};

BodyField body_field(const ArchiveHeader& h, size_t from) {
    const size_t end = h.header_size;
    if (from >= end) return {end, 0};
    const void* zero = memchr(h.header_body + from, 0, end - from);
    const size_t length = zero ? static_cast<const uint8_t*>(zero) - (h.header_body + from) : end - from;
    return {from, length};
}

void copy_field(const ArchiveHeader& h, char* to, size_t size, BodyField field) {
    const size_t n = field.length < size - 1 ? field.length : size - 1;
    memcpy(to, h.header_body + field.from, n);
    to[n] = 0;
}

void decode_names(ArchiveHeader& h, bool name_in_comment) {
    BodyField name_field = body_field(h, h.first_header_size);
    BodyField comment_field = body_field(h, name_field.from + name_field.length + 1);
    if (name_in_comment) {
        const BodyField t = name_field;
        name_field = comment_field;
        comment_field = t;
    }
    copy_field(h, h.name, kNameSize, name_field);
    copy_field(h, h.comment, kCommentSize, comment_field);

    const bool dos_like = is_dos_like_host(h.host_os);
    if (!dos_like) strip_high_bits(h.name);
    if (h.flags & kFlagSlashPaths) to_backslashes(h.name);
    if (dos_like) h.filespec_pos = path_part_length(h.name);
    const size_t name_length = strlen(h.name);
    h.file_name = h.name + (h.filespec_pos < name_length ? h.filespec_pos : name_length);
    if (!dos_like) strip_high_bits(h.comment);
}

// An extended header that may be a Unix record is read in pieces of this size for its
// CRC-32; the record's fields are taken from its first bytes.
constexpr size_t kExtensionPiece = 64;

bool record_agrees_with_header(const UnixRecord& r, const ArchiveHeader& h) {
    return (r.type == UnixType::kDirectory) == (h.file_type == kTypeDirectory);
}

}  // namespace

// The extended headers behind a header. Of a file header's, the first Unix record is
// read whole, checked by its CRC-32 and decoded; every other extended header, and all
// of them when records are not read, is stepped over.
Status ArchiveReader::read_extended_headers(bool is_main) {
    ArchiveHeader& h = header;
    h.unix_state = ArchiveHeader::Record::kNone;
    for (uint16_t size = stream.read_word(); !stream.failed() && size != 0; size = stream.read_word()) {
        if (is_main || !unix_records || h.unix_state != ArchiveHeader::Record::kNone) {
            stream.skip(size + kExtendedCrcSize);
            continue;
        }
        uint8_t first[kExtensionPiece];
        Crc32 crc;
        for (size_t at = 0; at < size;) {
            uint8_t piece[kExtensionPiece];
            const size_t n = size - at < kExtensionPiece ? size - at : kExtensionPiece;
            if (stream.read_block(at ? piece : first, n, crc) != n) return Status::kOutOfData;
            at += n;
        }
        const uint32_t stored_crc = stream.read_dword();
        UnixRecord record;
        const RecordRead decoded = decode_unix_record(first, size, record);
        if (decoded == RecordRead::kOtherBlock) continue;
        const bool usable = stored_crc == crc.result() && decoded == RecordRead::kValid &&
                            record_agrees_with_header(record, h);
        h.unix_state = usable ? ArchiveHeader::Record::kValid : ArchiveHeader::Record::kDamaged;
        if (usable) h.unix_record = record;
    }
    return stream.failed() ? Status::kOutOfData : Status::kOk;
}

Status ArchiveReader::read_header(bool is_main, bool& at_end) {
    ArchiveHeader& h = header;
    at_end = false;
    header_at = stream.tell();
    const uint16_t id = stream.read_word();
    if (stream.failed()) return Status::kOutOfData;
    if (id != kHeaderId) return Status::kBadHeader;
    h.header_size = stream.read_word();
    if (stream.failed()) return Status::kOutOfData;
    if (h.header_size == 0) {
        at_end = true;
        return Status::kOk;
    }
    if (h.header_size > kMaxHeaderSize) return Status::kBadHeader;

    Crc32 crc;
    stream.read_block(h.header_body, h.header_size, crc);
    const uint32_t stored_crc = stream.read_dword();
    if (stream.failed()) return Status::kOutOfData;
    if (stored_crc != crc.result()) return Status::kHeaderCrc;
    // Bytes behind a short body read as zero, never as an earlier header's.
    if (h.header_size < kFixedPartSize) memset(h.header_body + h.header_size, 0, kFixedPartSize - h.header_size);

    decode_fixed_part(h);
    decode_names(h, !is_main && long_names && info.long_name_in_comment);
    h.garbled = (h.flags & kFlagGarbled) != 0;

    if (is_main) {
        if (h.flags & kFlagEnvelope) {
            info.envelope_present = true;
            info.envelope_pos = h.file_crc;
        }
        if (h.flags & kFlagLongNameInComment) info.long_name_in_comment = true;
    }
    return read_extended_headers(is_main);
}

}  // namespace qov
