// The QOV header reader: basic headers (main header and file headers) are read,
// checked against their CRC-32 and decoded into the reader's ArchiveHeader record;
// of a file header's extended headers the first Unix record is read and checked,
// every other extended header is stepped over unread. Also locating the archive behind the
// program's own image, and the image check against the trailer's CRC-32.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "archive/archive_stream.h"
#include "format/archive_layout.h"
#include "format/status.h"
#include "format/unix_record.h"

namespace qov {

struct ImageExtent;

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

    // The member's Unix record: kValid only when its CRC-32 matches, its fields are in
    // range and its type agrees with file_type (directory or not); kDamaged when one
    // was there but fails; the record is then not to be used.
    enum class Record : uint8_t { kNone, kValid, kDamaged };
    Record unix_state;
    UnixRecord unix_record;
    bool has_unix_record() const { return unix_state == Record::kValid; }
};

// Archive-level values, set while the archive is located and its main header read.
struct ArchiveInfo {
    uint64_t archive_start;
    bool envelope_present;
    uint32_t envelope_pos;
    bool long_name_in_comment;
};

// How the archive is found. The self-extractor reads its own file, which always has
// its trailer; a reader of any QOV file also takes a bare archive (a header at offset
// 0) and an archive directly behind its image, and checks the image only where a
// trailer has room before the archive.
struct LocateRules {
    bool check_image = true;  // a failed image check ends the search
    bool any_file = false;
};

class ArchiveReader {
public:
    ArchiveStream stream;
    ArchiveInfo info = {};
    ArchiveHeader header = {};
    // Where the header last read begins in the stream.
    uint64_t header_at = 0;
    // Names are used long, as stored; cleared, a long name kept in the comment is not
    // taken.
    bool long_names = true;
    // Cleared, Unix records are stepped over unread, as by a reader that does not know
    // them.
    bool unix_records = true;

    // Finds the archive and checks the image (kBadImage when it fails, unless the rules
    // say not to); leaves the stream at the archive's main header. kOutOfData when the
    // file ends in the middle of the search; for any file, kBadHeader when no archive
    // is found within the scan's bound.
    Status locate(const LocateRules& rules);
    // Reads the basic header at the stream's position and its extended headers; sets
    // `at_end` at the end marker. kOutOfData, kBadHeader or kHeaderCrc for bad ones.
    Status read_header(bool is_main, bool& at_end);
    // The first confirmed basic header at or after the stream's position and below the
    // limit; a failed scan gives an offset at or above the limit.
    Status scan_for_header(uint64_t limit, uint64_t& found);

private:
    Status read_extended_headers(bool is_main);
    bool candidate_confirmed();
    bool bare_archive();
    bool image_crc_matches(const ImageExtent& image, uint32_t stored);
};

}  // namespace qov
