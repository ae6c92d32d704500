// The QOV header reader: basic headers (main header and file headers) are read,
// checked against their CRC-32 and decoded into the one ArchiveHeader record that
// the rest of the extractor reads; member data that is not wanted is stepped over.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qov {

constexpr uint16_t kHeaderId = 0xEA60;
constexpr uint16_t kMaxHeaderSize = 2600;
constexpr size_t kNameSize = 512;
constexpr size_t kCommentSize = 2048;

// Header flag bits.
constexpr uint8_t kFlagGarbled = 0x01;
constexpr uint8_t kFlagSlashPaths = 0x10;
constexpr uint8_t kFlagEnvelope = 0x40;
constexpr uint8_t kFlagLongNameInComment = 0x80;

// File types.
constexpr uint16_t kTypeBinary = 0;
constexpr uint16_t kTypeText = 1;
constexpr uint16_t kTypeMainHeader = 2;
constexpr uint16_t kTypeDirectory = 3;

// Host systems with a meaning of their own.
constexpr uint8_t kHostMsDos = 0;
constexpr uint8_t kHostWin95 = 10;

struct ArchiveHeader {
    // The fixed part, as stored.
    uint8_t first_header_size;
    uint8_t archiver_version;
    uint8_t min_version;
    uint8_t host_os;
    uint8_t flags;
    uint16_t method;
    uint16_t file_type;
    uint8_t garble_modifier;
    uint32_t timestamp;
    // Member data bytes not yet read from the archive: counted down by the data readers.
    uint32_t compressed_size;
    uint32_t original_size;
    uint32_t file_crc;
    uint16_t filespec_pos;
    uint16_t file_mode;

    uint16_t header_size;
    uint8_t header_body[kMaxHeaderSize];
    char name[kNameSize];
    char comment[kCommentSize];
    const char* file_name;  // points into name
    bool garbled;
};

// Archive-level values, set while the archive is located and its main header read.
struct ArchiveInfo {
    uint64_t archive_start;
    bool envelope_present;
    uint32_t envelope_pos;
    bool long_name_in_comment;
};

extern ArchiveHeader header;
extern ArchiveInfo archive_info;

// Reads the basic header at the stream's position and its extended headers; false at
// the end marker. Bad headers end the run.
bool read_header(bool is_main);
// Moves the stream forward by what is left of the current member's data.
void skip_member_data();

}  // namespace qov
