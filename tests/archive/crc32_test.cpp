#include "format/crc32.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <vector>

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

namespace qov {
namespace {

// Every update this CPU can run against the byte table: lengths around the folding
// forms' steps (16, 64, 128, 256 bytes) and their starts, odd alignments, and registers
// other than the initial one.
TEST(Crc32, EveryUpdateAgreesWithTheByteTable) {
    std::vector<uint8_t> data(5000);
    uint32_t x = 99;
    for (uint8_t& b : data) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 16);
    const CrcMethod methods[] = {CrcMethod::kSlicing, CrcMethod::kFold128, CrcMethod::kFold256};
    std::vector<size_t> lengths;
    for (size_t n = 0; n <= 600; ++n) lengths.push_back(n);
    for (size_t n : {1023u, 1024u, 1025u, 4095u, 4900u}) lengths.push_back(n);
    int ran = 0;
    for (CrcMethod m : methods) {
        if (!crc32_method_available(m)) continue;
        ++ran;
        for (size_t start : {0u, 1u, 7u, 13u})
            for (size_t length : lengths)
                for (uint32_t reg : {0xFFFFFFFFu, 0u, 0x12345678u})
                    ASSERT_EQ(crc32_extend_with(m, reg, data.data() + start, length),
                              crc32_extend_reference(reg, data.data() + start, length))
                        << static_cast<int>(m) << " at " << start << "+" << length;
    }
    EXPECT_GE(ran, 1);
    // What the run uses is one of them and gives the same.
    EXPECT_EQ(crc32_extend(0xFFFFFFFFu, data.data(), data.size()),
              crc32_extend_reference(0xFFFFFFFFu, data.data(), data.size()));
    std::printf("crc32_extend uses %s\n", crc32_method());
}

}  // namespace
}  // namespace qov
