// The Unix record's bytes: a round trip of extreme values and the blocks a reader
// must not use.
#include "format/unix_record.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace qov {
namespace {

std::vector<uint8_t> encoded(const UnixRecord& r) {
    std::vector<uint8_t> b(kUnixRecordSize);
    encode_unix_record(r, b.data());
    return b;
}

TEST(UnixRecord, LayoutAndRoundTripOfExtremeValues) {
    const UnixRecord cases[] = {
        {UnixType::kRegular, 0755, 0, 0},
        {UnixType::kDirectory, 07777, -1, 999999999},                       // before 1970
        {UnixType::kSymbolicLink, 0777, INT64_MIN, 1},
        {UnixType::kRegular, 0600, INT64_MAX, 123456789},
        {UnixType::kRegular, 0444, 4102444800, 5},                          // 2100-01-01, past 2038
    };
    // The seconds cover the full signed 64-bit range and the nanoseconds go up to 999999999, so a
    // narrowed or unsigned field would show here.
    for (const UnixRecord& r : cases) {
        const std::vector<uint8_t> b = encoded(r);
        UnixRecord back{};
        ASSERT_EQ(decode_unix_record(b.data(), b.size(), back), RecordRead::kValid);
        EXPECT_EQ(back.type, r.type);
        EXPECT_EQ(back.mode, r.mode);
        EXPECT_EQ(back.seconds, r.seconds);
        EXPECT_EQ(back.nanoseconds, r.nanoseconds);
    }
    // The documented layout, byte for byte.
    const std::vector<uint8_t> b = encoded({UnixType::kSymbolicLink, 0x1ED, 0x0102030405060708, 0x0A0B0C0D});
    // Four tag bytes, the type, two mode bytes, eight of seconds and four of nanoseconds, numbers
    // with the low byte first: 19 bytes. 0x1ED is 0755.
    const std::vector<uint8_t> expected = {'Q', 'X', 'U', 'X', 3, 0xED, 0x01, 8, 7, 6, 5, 4, 3, 2, 1,
                                           0x0D, 0x0C, 0x0B, 0x0A};
    EXPECT_EQ(b, expected);
}

TEST(UnixRecord, LongerRecordsAreReadAndBadOnesAreNot) {
    std::vector<uint8_t> good = encoded({UnixType::kRegular, 0640, 1000, 7});
    UnixRecord r{};
    std::vector<uint8_t> longer = good;
    // Extra bytes behind the known fields are ignored, so the size only has a lower bound.
    longer.insert(longer.end(), {1, 2, 3});
    EXPECT_EQ(decode_unix_record(longer.data(), longer.size(), r), RecordRead::kValid);
    EXPECT_EQ(r.mode, 0640);

    struct Case {
        const char* what;
        size_t at;
        uint8_t value;
        RecordRead expected;
    };
    // A wrong tag means the block is something else, while a right tag with a bad field means a
    // damaged record. The mode case gives 0x10A0, above 0x0FFF. The nanoseconds become 0x3C000007
    // = 1006632967, more than 999999999.
    const Case cases[] = {
        {"type 0", kAtUnixType, 0, RecordRead::kMalformed},
        {"type 4", kAtUnixType, 4, RecordRead::kMalformed},
        {"mode above 07777", kAtUnixMode + 1, 0x10, RecordRead::kMalformed},
        {"nanoseconds of a whole second", kAtUnixNanoseconds + 3, 0x3C, RecordRead::kMalformed},
        {"another record of the family", 3, 'S', RecordRead::kOtherBlock},
        {"a foreign block", 0, 'Z', RecordRead::kOtherBlock},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh copy for each case, so that exactly one byte is wrong.
        std::vector<uint8_t> b = good;
        b[c.at] = c.value;
        EXPECT_EQ(decode_unix_record(b.data(), b.size(), r), c.expected);
    }
    // One byte short with the tag intact is malformed. With 3 bytes the four-byte tag cannot be
    // there, so the block counts as another one.
    EXPECT_EQ(decode_unix_record(good.data(), kUnixRecordSize - 1, r), RecordRead::kMalformed);
    EXPECT_EQ(decode_unix_record(good.data(), 3, r), RecordRead::kOtherBlock);
    EXPECT_TRUE(is_tagged_record(good.data(), good.size()));
}

}  // namespace
}  // namespace qov
