#include "decode/bit_input.h"

#include <cstring>
#include <random>

#include "decode/decode_fixture.h"

namespace qov {
namespace {


class BitInputTest : public test::DecodeTest {};

// Bit k of the data, most significant bit of each byte first; zero past the end.
unsigned reference_bit(const std::vector<uint8_t>& data, uint64_t k) {
    if (k / 8 >= data.size()) return 0;
    return (data[k / 8] >> (7 - k % 8)) & 1u;
}

TEST_F(BitInputTest, StartTakesTheFirstTwoBytes) {
    attach_member({0x12, 0x34, 0x56, 0x78}, 0);
    start_bits();
    EXPECT_EQ(bits.bit_buffer, 0x1234);
    EXPECT_EQ(bits.hold_count, 0);
    EXPECT_EQ(input.remaining, 2u);

    bits.fill_bits(0);
    EXPECT_EQ(bits.get_bits(0), 0);
    EXPECT_EQ(bits.bit_buffer, 0x1234);
    EXPECT_EQ(input.remaining, 2u);

    bits.fill_bits(3);  // 0x1234 << 3, then the top 3 bits of 0x56
    EXPECT_EQ(bits.hold_count, 5);
    EXPECT_EQ(bits.bit_buffer, 0x91A2);
    EXPECT_EQ(input.remaining, 1u);

    EXPECT_EQ(bits.get_bits(16), 0x91A2);  // the whole buffer, refilled with the next 16 bits
    EXPECT_EQ(bits.bit_buffer, 0xB3C0);  // low 5 bits of 0x56, 0x78, then zero bits
    EXPECT_EQ(input.remaining, 0u);
}

TEST_F(BitInputTest, FieldsOfEveryWidthMatchTheReferenceAndCountBytesTaken) {
    std::mt19937 rng(7);
    std::vector<uint8_t> data(300);
    for (auto& b : data) b = static_cast<uint8_t>(rng());
    attach_member(data, 0);
    start_bits();
    uint64_t consumed = 0;
    while (consumed < data.size() * 8 + 64) {  // on past the end into zero bits
        unsigned n = rng() % 17;
        uint32_t expected = 0;
        for (unsigned k = 0; k < n; ++k) expected = (expected << 1) | reference_bit(data, consumed + k);
        if (rng() % 4 == 0) {
            EXPECT_EQ(bits.bit_buffer >> (16 - n) & ((1u << n) - 1), expected);
            bits.fill_bits(n);
        } else {
            ASSERT_EQ(bits.get_bits(n), expected) << "at bit " << consumed << ", width " << n;
        }
        consumed += n;
        // The input runs 16 to 23 bits ahead, never past the member's data.
        uint64_t taken = std::min<uint64_t>(data.size(), (consumed + 16 + 7) / 8);
        ASSERT_EQ(input.remaining, data.size() - taken);
        ASSERT_EQ(stream().tell(), taken);
    }
}

TEST_F(BitInputTest, ShortMembersGiveZeroBitsWithoutTouchingTheStream) {
    attach_member({0xAB, 0xCD}, 0, 0);
    start_bits();
    EXPECT_EQ(bits.bit_buffer, 0);
    for (int k = 0; k < 4; ++k) EXPECT_EQ(bits.get_bits(16), 0);
    EXPECT_EQ(input.remaining, 0u);
    EXPECT_EQ(stream().tell(), 0u);

    attach_member({0xAB, 0xCD}, 0, 1);
    start_bits();
    EXPECT_EQ(bits.bit_buffer, 0xAB00);
    EXPECT_EQ(stream().tell(), 1u);
}

TEST_F(BitInputTest, BytesPastTheEndOfTheFileReadAs255AndCount) {
    attach_member({0x01, 0x02}, 0, 5);
    start_bits();
    EXPECT_EQ(bits.get_bits(16), 0x0102);
    EXPECT_EQ(bits.get_bits(16), 0xFFFF);
    EXPECT_EQ(bits.get_bits(16), 0xFF00);
    EXPECT_EQ(input.remaining, 0u);
}

struct GarbleCase {
    const char* password;
    uint8_t modifier;
};

TEST_F(BitInputTest, GarbledBytesAreUnscrambledWithTheKeyStream) {
    const std::vector<uint8_t> plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66};
    const GarbleCase cases[] = {
        {"x", 0x00},    // one byte: the same key for every byte
        {"abc", 0x10},  // keys cycle a, b, c, a, ...
        {"a", 0x9F},    // 'a' + 0x9F is 0 modulo 256: bytes stay as they are
    };
    for (const GarbleCase& c : cases) {
        SCOPED_TRACE(c.password);
        const size_t length = std::strlen(c.password);
        std::vector<uint8_t> scrambled(plain);
        for (size_t k = 0; k < plain.size(); ++k)
            scrambled[k] ^= static_cast<uint8_t>(c.password[k % length] + c.modifier);
    password = c.password;
        garbled = false;
        modifier = 0;
        garbled = true;
        modifier = c.modifier;
        attach_member(scrambled, 0);
        start_bits();
        for (uint8_t b : plain) EXPECT_EQ(bits.get_bits(8), b);
        // The zero bytes after the data are neither scrambled nor move the cursor.
        const char* cursor = input.garble.cursor();
        EXPECT_EQ(bits.get_bits(16), 0);
        EXPECT_EQ(bits.get_bits(16), 0);
        EXPECT_EQ(input.garble.cursor(), cursor);
        EXPECT_EQ(input.garble.cursor(), c.password + plain.size() % length);
    }
}

TEST_F(BitInputTest, MembersWithoutTheGarbleFlagIgnoreThePassword) {
    password = "secret";
    modifier = 0x42;
    attach_member({0x5A, 0xA5, 0x0F}, 0);
    start_bits();
    EXPECT_EQ(bits.get_bits(16), 0x5AA5);
    EXPECT_EQ(bits.get_bits(8), 0x0F);
    EXPECT_EQ(input.garble.cursor(), password);
}

}  // namespace
}  // namespace qov
