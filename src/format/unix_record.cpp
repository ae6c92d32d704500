// The Unix record: its bytes and their range checks.
#include "format/unix_record.h"

namespace qov {

namespace {

uint64_t load_le(const uint8_t* p, size_t n) {
    uint64_t v = 0;
    // Going from the last byte down leaves p[0] in the lowest place: the bytes 34 12 (hex) give
    // 0x1234.
    for (size_t k = n; k-- > 0;) v = (v << 8) | p[k];
    return v;
}

void store_le(uint8_t* p, uint64_t v, size_t n) {
    for (size_t k = 0; k < n; ++k, v >>= 8) p[k] = static_cast<uint8_t>(v);
}

// Regular file, directory or symbolic link: 1 to 3.
bool known_type(uint8_t t) {
    // The cast back to uint8_t makes the difference wrap, so one comparison covers both ends: 0
    // becomes 255 and 4 becomes 3, both above the limit of 2.
    return static_cast<uint8_t>(t - static_cast<uint8_t>(UnixType::kRegular)) <=
           static_cast<uint8_t>(UnixType::kSymbolicLink) - static_cast<uint8_t>(UnixType::kRegular);
}

}  // namespace

RecordRead decode_unix_record(const uint8_t* block, size_t size, UnixRecord& record) {
    // Without the tag a block is kOtherBlock whatever its size; only a tagged one can be
    // kMalformed.
    if (!has_tag(block, size, kUnixRecordTag)) return RecordRead::kOtherBlock;
    if (size < kUnixRecordSize) return RecordRead::kMalformed;
    const uint8_t type = block[kAtUnixType];
    const uint16_t mode = static_cast<uint16_t>(load_le(block + kAtUnixMode, 2));
    const uint32_t nanoseconds = static_cast<uint32_t>(load_le(block + kAtUnixNanoseconds, 4));
    // These checks stand before the first store into `record`, so a refused block leaves the
    // caller's record as it was.
    if (!known_type(type) || (mode & ~kUnixPermissionMask) != 0 || nanoseconds >= kNanosecondsPerSecond)
        return RecordRead::kMalformed;
    record.type = static_cast<UnixType>(type);
    record.mode = mode;
    record.seconds = static_cast<int64_t>(load_le(block + kAtUnixSeconds, 8));
    record.nanoseconds = nanoseconds;
    // The flags are the byte at offset 19, which a 19-byte record doesn't have; it then reads as
    // 0.
    record.chain_flags = size > kAtUnixChainFlags ? block[kAtUnixChainFlags] : 0;
    return RecordRead::kValid;
}

size_t encode_unix_record(const UnixRecord& record, uint8_t out[kUnixRecordMaxSize]) {
    for (size_t k = 0; k < kRecordTagSize; ++k) out[k] = kUnixRecordTag.bytes[k];
    out[kAtUnixType] = static_cast<uint8_t>(record.type);
    store_le(out + kAtUnixMode, record.mode, 2);
    store_le(out + kAtUnixSeconds, static_cast<uint64_t>(record.seconds), 8);
    store_le(out + kAtUnixNanoseconds, record.nanoseconds, 4);
    // `out` needs room for 20 bytes, but the last one is left unwritten here, so callers use just
    // the returned number of bytes.
    if (record.chain_flags == 0) return kUnixRecordSize;
    out[kAtUnixChainFlags] = record.chain_flags;
    return kUnixRecordMaxSize;
}

}  // namespace qov
