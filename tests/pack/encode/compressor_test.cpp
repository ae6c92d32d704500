#include "pack/encode/compressor.h"

#include "pack/encode/block_writer.h"

#include <gtest/gtest.h>

#include <random>

namespace qov::pack {
namespace {

TEST(Garble, KeyStreamIsThePasswordCyclingPlusTheModifier) {
    std::vector<uint8_t> data{0, 0, 0, 0, 0, 0x10};
    garble(data, "ab", 1);  // key bytes 'b' (0x62) and 'c' (0x63)
    EXPECT_EQ(data, (std::vector<uint8_t>{0x62, 0x63, 0x62, 0x63, 0x62, 0x73}));
    garble(data, "ab", 1);
    EXPECT_EQ(data, (std::vector<uint8_t>{0, 0, 0, 0, 0, 0x10}));

    // The sum wraps modulo 256; a key byte of 0 leaves the data byte as it is.
    std::vector<uint8_t> wrap{0x55, 0x55};
    garble(wrap, "\xff\x01", 1);
    EXPECT_EQ(wrap, (std::vector<uint8_t>{0x55, 0x57}));
}

TEST(Garble, PiecewiseGarblingContinuesTheKeyStream) {
    std::vector<uint8_t> whole(23, 0x41);
    garble(whole, "key", 7);
    std::vector<uint8_t> pieces(23, 0x41);
    size_t cursor = 0;
    garble(std::span(pieces).subspan(0, 5), "key", 7, cursor);
    EXPECT_EQ(cursor, 2u);
    garble(std::span(pieces).subspan(5, 1), "key", 7, cursor);
    garble(std::span(pieces).subspan(6), "key", 7, cursor);
    EXPECT_EQ(pieces, whole);
}

TEST(Garble, PasswordMustBeANonEmptyText) {
    std::vector<uint8_t> data{1, 2, 3};
    EXPECT_THROW(garble(data, "", 0), std::invalid_argument);
    EXPECT_THROW(garble(data, std::string("a\0b", 3), 0), std::invalid_argument);
}

// Text and noise, long enough for three segments.
std::vector<uint8_t> three_segments() {
    std::mt19937 rng(5);
    std::vector<uint8_t> d;
    while (d.size() < 2'300'000) {
        if (rng() % 8 == 0) {
            for (int k = 0; k < 300; ++k) d.push_back(static_cast<uint8_t>(rng()));
        } else {
            const std::string w = "segment " + std::to_string(rng() % 5000) + " of the stream\n";
            d.insert(d.end(), w.begin(), w.end());
        }
    }
    return d;
}

TEST(Compressor, OutputComesInPiecesWithProgressAndCanBeStopped) {
    const std::vector<uint8_t> d = three_segments();
    const CompressOptions options{1, kMaxBlockSymbols};
    std::vector<uint8_t> joined;
    size_t pieces = 0;
    std::vector<size_t> done;
    EXPECT_TRUE(compress_to(d.data(), d.size(), options,
                            [&](std::span<const uint8_t> piece) {
                                joined.insert(joined.end(), piece.begin(), piece.end());
                                ++pieces;
                                return true;
                            },
                            [&](size_t n) { done.push_back(n); }));
    EXPECT_EQ(joined, compress(d.data(), d.size(), options));
    EXPECT_EQ(pieces, 4u) << "one piece per segment, and the last bits";
    ASSERT_EQ(done.size(), 3u);
    EXPECT_GE(done[0], size_t{1} << 20);
    EXPECT_LT(done[0], done[1]);
    EXPECT_EQ(done[2], d.size());

    // A sink that refuses the second piece stops the work there.
    size_t calls = 0;
    EXPECT_FALSE(compress_to(d.data(), d.size(), options, [&](std::span<const uint8_t>) { return ++calls < 2; }));
    EXPECT_EQ(calls, 2u);
}

TEST(Compressor, HigherLevelsMakeSmallerOutput) {
    const std::vector<uint8_t> d = [] {
        std::vector<uint8_t> all = three_segments();
        return std::vector<uint8_t>(all.begin(), all.begin() + 200000);
    }();
    size_t previous = d.size();
    for (int level : {1, 4, 6, 7, 9}) {
        const size_t size = compress(d.data(), d.size(), {level, kMaxBlockSymbols}).size();
        EXPECT_LT(size, previous) << "level " << level;
        previous = size;
    }
}

TEST(Compressor, EmptyDataHasNoCompressedBytes) {
    EXPECT_TRUE(compress(nullptr, 0).empty());
    EXPECT_TRUE(compress(nullptr, 0, {9, kMaxBlockSymbols}).empty());
    EXPECT_THROW(compress(nullptr, 0, {0, kMaxBlockSymbols}), std::invalid_argument);
    EXPECT_THROW(encode_tokens({}, 0), std::invalid_argument);
    EXPECT_THROW(encode_tokens({}, 65537), std::invalid_argument);
}

}  // namespace
}  // namespace qov::pack
