/*
 * Compares the writer's faster ways of adding bits with plainer ones that must give the same
 * bytes. Each random test feeds two writers the same fields, one by the path under test and one by
 * a simpler path, and then compares bit counts and finished bytes. A last case fixes the bit order
 * and the padding by hand.
 */
#include "pack/encode/bit_writer.h"

#include <gtest/gtest.h>

#include <random>
#include <tuple>
#include <utility>

namespace qov::pack {
namespace {

TEST(BitWriter, FieldsComeOutAsTheirBitsOneByOne) {
    std::mt19937 rng(3);
    BitWriter fast, reference;
    std::vector<uint8_t> taken;
    for (int k = 0; k < 5000; ++k) {
        const unsigned count = rng() % 33;
        // The value keeps all its 32 random bits, so put must ignore those above count.
        const uint32_t value = static_cast<uint32_t>(rng());
        fast.put(value, count);
        for (unsigned b = count; b-- > 0;) reference.put_bit((value >> b) & 1u);
        // Bytes are taken out along the way, yet bit_count must still include them and the pieces
        // must join without a gap.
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

TEST(BitWriter, RunWritesTheFieldsThatPutWrites) {
    // Stretches of groups of up to 56 bits in fields of 0 to 32 bits, each stretch
    // after plain fields that leave any number of bits pending.
    std::mt19937 rng(7);
    BitWriter fast, reference;
    auto field = [&] {
        const unsigned count = rng() % 33;
        // A shift by 32 would be undefined for a 32-bit value, hence the separate case for an
        // empty field.
        const uint32_t value = count == 0 ? 0 : static_cast<uint32_t>(rng()) >> (32 - count);
        return std::pair{value, count};
    };
    for (int stretch = 0; stretch < 60; ++stretch) {
        for (unsigned k = rng() % 4; k > 0; --k) {
            const auto [value, count] = field();
            fast.put(value, count);
            reference.put(value, count);
        }
        const size_t groups = rng() % 200;
        // A group holds at most 56 bits, so 7 bytes for each are enough room. The run's scope ends
        // before the next plain put.
        BitWriter::Run run(fast, groups * 7);
        for (size_t g = 0; g < groups; ++g) {
            unsigned bits = 0;
            for (auto [value, count] = field(); bits + count <= BitWriter::Run::kGroupBits; std::tie(value, count) = field()) {
                run.put(value, count);
                reference.put(value, count);
                bits += count;
                if (rng() % 3 == 0) break;
            }
            run.end_group();
        }
    }
    EXPECT_EQ(fast.bit_count(), reference.bit_count());
    EXPECT_EQ(fast.finish(), reference.finish());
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
