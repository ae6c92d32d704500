#include "pack/encode/compressor.h"

#include <gtest/gtest.h>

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

TEST(Garble, PasswordMustBeANonEmptyText) {
    std::vector<uint8_t> data{1, 2, 3};
    EXPECT_THROW(garble(data, "", 0), std::invalid_argument);
    EXPECT_THROW(garble(data, std::string("a\0b", 3), 0), std::invalid_argument);
}

TEST(Compressor, EmptyDataHasNoCompressedBytes) {
    EXPECT_TRUE(compress(nullptr, 0).empty());
    EXPECT_THROW(encode_tokens({}, 0), std::invalid_argument);
    EXPECT_THROW(encode_tokens({}, 65537), std::invalid_argument);
}

}  // namespace
}  // namespace qov::pack
