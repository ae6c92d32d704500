#include "format/crc32.h"

#include <gtest/gtest.h>

#include <cstring>

namespace qov {
namespace {

TEST(Crc32, MatchesTheStandardCheckValues) {
    crc32_init_table();
    const char* check = "123456789";
    EXPECT_EQ(crc32_of(check, 9), 0xCBF43926u);
    EXPECT_EQ(crc32_of("", 0), 0u);
    const char* fox = "The quick brown fox jumps over the lazy dog";
    EXPECT_EQ(crc32_of(fox, std::strlen(fox)), 0x414FA339u);
}

TEST(Crc32, RegisterAfterResetGivesZeroAndPiecesEqualWhole) {
    Crc32 crc;
    EXPECT_EQ(crc.result(), 0u);
    crc.update(nullptr, 0);
    EXPECT_EQ(crc.result(), 0u);
    const uint8_t* text = reinterpret_cast<const uint8_t*>("123456789");
    crc.update(text, 4);
    crc.update(text + 4, 5);
    EXPECT_EQ(crc.result(), 0xCBF43926u);
    EXPECT_EQ(crc.result(), 0xCBF43926u);  // reading does not change the register
    crc.reset();
    EXPECT_EQ(crc.result(), 0u);
}

}  // namespace
}  // namespace qov

namespace qov {
namespace {

TEST(Crc32, SixteenByteStepsAgreeWithTheByteTableAtEveryLengthAndAlignment) {
    uint8_t data[300];
    uint32_t x = 12345;
    for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    for (size_t start = 0; start < 8; ++start)
        for (size_t length = 0; length + start <= sizeof data; length += 7)
            ASSERT_EQ(crc32_extend(0xFFFFFFFFu, data + start, length),
                      crc32_extend_reference(0xFFFFFFFFu, data + start, length))
                << start << "+" << length;
}

}  // namespace
}  // namespace qov
