// Tagged records: this system's own extended headers. Every extended header of a
// member is "16-bit size S, S bytes, CRC-32 of the S bytes"; a reader that does not
// know a record steps over it by its size, as over any extended header. The S bytes of
// a tagged record begin with a four-byte tag: the two family bytes 'Q' 'X' shared by
// every record of this system, then two bytes that name the record. The record's
// fields follow the tag. A reader takes the fields it knows and passes over bytes
// behind them, so that a record may grow at its end; a field whose meaning changes
// needs a new tag.
//
// Tags in use:
//   "QXUX"  the Unix record (format/unix_record.h): file type, permission bits and the
//           exact modification time of the member, and its chain flags (solid
//           packing).
// Free for later records: any other "QX" tag.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qov {

constexpr size_t kRecordTagSize = 4;
constexpr uint8_t kRecordFamily[2] = {'Q', 'X'};

struct RecordTag {
    uint8_t bytes[kRecordTagSize];
};

constexpr RecordTag kUnixRecordTag = {{'Q', 'X', 'U', 'X'}};

// True when the block is at least a tag long and begins with the family bytes.
inline bool is_tagged_record(const uint8_t* block, size_t size) {
    return size >= kRecordTagSize && block[0] == kRecordFamily[0] && block[1] == kRecordFamily[1];
}

inline bool has_tag(const uint8_t* block, size_t size, const RecordTag& tag) {
    if (size < kRecordTagSize) return false;
    for (size_t k = 0; k < kRecordTagSize; ++k)
        if (block[k] != tag.bytes[k]) return false;
    return true;
}

}  // namespace qov
