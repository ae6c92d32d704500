#include "pack/encode/bit_writer.h"

#include <gtest/gtest.h>

#include <random>

namespace qov::pack {
namespace {

TEST(BitWriter, FieldsComeOutAsTheirBitsOneByOne) {
    std::mt19937 rng(3);
    BitWriter fast, reference;
    std::vector<uint8_t> taken;
    for (int k = 0; k < 5000; ++k) {
        const unsigned count = rng() % 33;
        const uint32_t value = static_cast<uint32_t>(rng());
        fast.put(value, count);
        for (unsigned b = count; b-- > 0;) reference.put_bit((value >> b) & 1u);
        if (k % 700 == 0) {
            const std::vector<uint8_t> piece = fast.take();
            taken.insert(taken.end(), piece.begin(), piece.end());
        }
    }
    EXPECT_EQ(fast.bit_count(), reference.bit_count());
    const std::vector<uint8_t> rest = fast.finish();
    taken.insert(taken.end(), rest.begin(), rest.end());
    EXPECT_EQ(taken, reference.finish());
}

TEST(BitWriter, MostSignificantBitFirstAndTheLastBytePadded) {
    BitWriter out;
    out.put(0b101, 3);
    out.put(0x1FF, 9);
    EXPECT_EQ(out.bit_count(), 12u);
    EXPECT_EQ(out.finish(), (std::vector<uint8_t>{0b10111111, 0b11110000}));
}

}  // namespace
}  // namespace qov::pack
