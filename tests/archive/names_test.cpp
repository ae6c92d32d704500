/*
 * Checks the helpers for stored file names: finding where the path ends, changing separators and
 * high bits in place, sorting host numbers and comparing without regard to case.
 */
#include "format/names.h"

#include <gtest/gtest.h>

#include <string>

namespace qov {
namespace {

TEST(PathPartLength, IndexBehindTheLastSeparatorOfAnyKind) {
    EXPECT_EQ(path_part_length("FILE.TXT"), 0);
    EXPECT_EQ(path_part_length("A:FILE"), 2);
    EXPECT_EQ(path_part_length("DIR\\SUB\\FILE.TXT"), 8);
    EXPECT_EQ(path_part_length("a/b\\c:d"), 6);
    EXPECT_EQ(path_part_length("SUB\\"), 4);
    EXPECT_EQ(path_part_length(""), 0);
}

TEST(Names, SeparatorsHighBitsAndCase) {
    std::string s = "DIR/SUB/FILE.TXT";
    to_backslashes(s.data());
    EXPECT_EQ(s, "DIR\\SUB\\FILE.TXT");
    // 0xC1 less its top bit is 0x41, 'A', and 0xE2 becomes 0x62, 'b'.
    std::string h = "\xC1\xE2z";
    strip_high_bits(h.data());
    EXPECT_EQ(h, "Abz");
    EXPECT_TRUE(is_dos_like_host(0));
    EXPECT_TRUE(is_dos_like_host(10));
    EXPECT_FALSE(is_dos_like_host(2));
    EXPECT_TRUE(equal_ignoring_case("abc.TXT", "ABC.txt"));
    EXPECT_FALSE(equal_ignoring_case("abc", "abcd"));
    // Only a to z fold: bytes from 0x80 up match only themselves.
    EXPECT_FALSE(equal_ignoring_case("\xe4", "\xc4"));
    // The limit of 4 ends the comparison before x and Y, which differ.
    EXPECT_TRUE(equal_ignoring_case("SUB\\x", "sub\\Y", 4));
}

}  // namespace
}  // namespace qov
