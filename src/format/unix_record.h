// The Unix record: the facts of a member that a DOS header can't hold. It is a
// tagged record (format/extension.h) with the tag "QXUX"; its S bytes, all fields
// little-endian:
//
//   offset size field
//   0      4    tag "QXUX"
//   4      1    file type: 1 regular file, 2 directory, 3 symbolic link
//   5      2    permission bits: the mode's low twelve bits (07777), higher bits 0
//   7      8    modification time, seconds since 1970-01-01 00:00:00 UTC, signed
//   15     4    nanoseconds of the modification time, 0 to 999999999
//   19     1    chain flags (optional; 0 when S is 19): bit 0, the member is part of a
//                 solid chain and is decoded with the window as the members before it
//                 left it (see extract/solid_chain.h); other bits are passed over
//
// S is at least 19; bytes behind the fields a reader knows are passed over. A symbolic link is a
// member whose data is the link's target text, byte for byte, and whose record says
// link. A record whose CRC-32 fails, whose S is short or whose fields are out of range
// is not used.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/extension.h"

namespace qov {

constexpr size_t kUnixRecordSize = 19;
constexpr size_t kAtUnixType = 4;
constexpr size_t kAtUnixMode = 5;
constexpr size_t kAtUnixSeconds = 7;
constexpr size_t kAtUnixNanoseconds = 15;
constexpr size_t kAtUnixChainFlags = 19;
constexpr size_t kUnixRecordMaxSize = 20;  // with the chain flags
constexpr uint8_t kUnixChained = 0x01;

enum class UnixType : uint8_t { kRegular = 1, kDirectory = 2, kSymbolicLink = 3 };

constexpr uint16_t kUnixPermissionMask = 07777;
constexpr uint16_t kUnixAccessBits = 0777;      // read, write and search for owner, group, others
constexpr uint16_t kUnixSpecialBits = 07000;    // set-user-ID, set-group-ID, sticky
constexpr uint32_t kNanosecondsPerSecond = 1000000000u;

struct UnixRecord {
    UnixType type;
    uint16_t mode;  // permission bits, 07777 at most
    int64_t seconds;
    uint32_t nanoseconds;
    uint8_t chain_flags = 0;  // kUnixChained; written only when not 0
    bool chained() const { return (chain_flags & kUnixChained) != 0; }
};

enum class RecordRead : uint8_t {
    kOtherBlock,  // not a Unix record
    kValid,
    kMalformed,   // the tag, but too short or with a field out of range
};

// Decodes the S bytes of an extended header (the CRC-32 is the caller's to check).
RecordRead decode_unix_record(const uint8_t* block, size_t size, UnixRecord& record);
// Writes the record's bytes and gives their number: kUnixRecordSize, or
// kUnixRecordMaxSize when it has chain flags.
size_t encode_unix_record(const UnixRecord& record, uint8_t out[kUnixRecordMaxSize]);

}  // namespace qov
