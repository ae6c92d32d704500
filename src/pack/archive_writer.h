// The archive writer: lays out QOV archives byte by byte.
//
// An archive is a main header, then for each member a file header with its
// extended headers and its data, then the end marker. Every basic header is
// "60 EA, 16-bit body size, body, CRC-32 of the body", followed by its extended
// headers. This file owns that layout on the writing side: the packer builds
// archives with it, and the tests build well-formed and deliberately broken ones
// (every field can be overridden, and faults can be put in on purpose).
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "format/archive_layout.h"
#include "format/unix_record.h"

namespace qov::pack {

using Bytes = std::vector<uint8_t>;

// Values the writer stores unless told otherwise.
constexpr uint8_t kFirstHeaderSize = 30;       // the fixed part as written, filler included
constexpr uint8_t kFixedPartFiller = 0xA5;     // fills body bytes 28..first_header_size-1
constexpr uint8_t kArchiverVersion = 6;
constexpr uint8_t kMinVersion = 1;

// A DOS date and time as stored (see format/dos_time.h).
uint32_t dos_timestamp(int year, int month, int day, int hour, int minute, int second);

// The 28 bytes of the fixed part, field by field, exactly as stored.
struct FixedPart {
    uint8_t first_header_size = kFirstHeaderSize;
    uint8_t archiver_version = kArchiverVersion;
    uint8_t min_version = kMinVersion;
    uint8_t host_os = 0;
    uint8_t flags = 0;
    uint8_t method = kMethodStored;
    uint8_t file_type = 0;
    uint8_t garble_modifier = 0;
    uint32_t timestamp = 0;
    uint32_t compressed_size = 0;
    uint32_t original_size = 0;
    uint32_t file_crc = 0;
    uint16_t filespec_pos = 0;
    uint16_t file_mode = 0;
};

// Deliberate faults in one basic header, for tests of the reader. All off by default.
struct HeaderFaults {
    std::optional<uint16_t> header_size;  // stored in place of the body's real size
    std::optional<uint32_t> body_crc;     // stored in place of the body's CRC-32
    bool name_unterminated = false;       // the name's zero byte is left out
    bool comment_unterminated = false;    // the comment's zero byte is left out
    Bytes body_tail;                      // raw bytes inside the body, behind the comment
    std::optional<Bytes> raw_body;        // the whole body as given: fields and strings unused
    std::vector<size_t> damaged_extended;  // extended headers (by index) whose CRC-32 is stored wrong
};

// What a basic header is made of before it is laid out.
struct HeaderParts {
    FixedPart fixed;
    std::string name;
    std::string comment;
    std::vector<Bytes> extended_headers;  // each written as size, bytes, CRC-32
    HeaderFaults faults;
};

// The body of a basic header: fixed part (filled up to first_header_size), name,
// comment, tail; or the raw body when one is given.
Bytes header_body(const HeaderParts& parts);
// The whole basic header: id, size, body, body CRC, extended headers, closing 0.
Bytes basic_header(const HeaderParts& parts);

// The main header. Fields not listed keep the writer's defaults.
struct MainSpec {
    std::string name = "ARCHIVE.QOV";  // the archive's own name
    std::string comment;               // the archive comment
    uint8_t host_os = 0;
    uint8_t flags = 0;
    uint32_t timestamp = 0;      // the archive date
    uint32_t file_crc = 0;       // the security envelope's position when flags has 0x40
    uint8_t file_type = 2;
    uint8_t archiver_version = kArchiverVersion;
    uint8_t min_version = kMinVersion;
    std::optional<uint8_t> first_header_size;  // default kFirstHeaderSize
    std::vector<Bytes> extended_headers;
    HeaderFaults faults;
};

// One member: its header fields and its data as stored (already compressed or
// garbled by the caller). Sizes and CRC follow from the bytes unless overridden.
struct MemberSpec {
    std::string name;     // stored path, '/' separators allowed
    std::string comment;
    Bytes data;           // the member data bytes as they stand in the archive
    // The member's bytes after extraction; defaults to `data` (a stored member).
    // original_size and file_crc are taken from it.
    std::optional<Bytes> original;
    uint8_t method = kMethodStored;
    uint8_t file_type = 0;
    uint8_t host_os = 0;
    std::optional<uint8_t> flags;         // default: 0x10 when the name holds a '/'
    uint8_t garble_modifier = 0;
    uint32_t timestamp = 0;
    uint16_t file_mode = 0;
    std::optional<uint16_t> filespec_pos;  // default: index behind the last '/', '\' or ':'
    uint8_t archiver_version = kArchiverVersion;
    uint8_t min_version = kMinVersion;
    std::optional<uint8_t> first_header_size;  // default kFirstHeaderSize
    std::optional<uint32_t> compressed_size;   // default: data.size()
    std::optional<uint32_t> original_size;     // default: size of `original`
    std::optional<uint32_t> file_crc;          // default: CRC-32 of `original`
    std::vector<Bytes> extended_headers;
    HeaderFaults faults;
};

// The bytes of a Unix record, as one extended header holds them.
Bytes unix_record_block(const UnixRecord& record);

// A stored binary file member with the given content.
MemberSpec file_member(std::string name, std::string_view content);
// A directory member (file type 3, no data).
MemberSpec directory_member(std::string name);

// The header parts that a spec stands for, defaults filled in.
HeaderParts main_header_parts(const MainSpec& spec);
HeaderParts member_header_parts(const MemberSpec& spec);

// Appends the pieces of an archive in the order they are called.
class ArchiveBuilder {
public:
    ArchiveBuilder& main(const MainSpec& spec = {});
    ArchiveBuilder& member(const MemberSpec& spec);  // header, then the data bytes
    ArchiveBuilder& end();                           // the end marker
    ArchiveBuilder& raw(std::span<const uint8_t> bytes);
    ArchiveBuilder& raw(std::string_view bytes);

    const Bytes& bytes() const { return bytes_; }
    size_t size() const { return bytes_.size(); }  // offset of the next piece

private:
    Bytes bytes_;
};

}  // namespace qov::pack
