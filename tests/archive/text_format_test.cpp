// The stub's own formatter against the C library's, on every kind of conversion the
// stub's messages use and their edges.
#include "format/text_format.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdio>
#include <string>

namespace qov {
namespace {

std::string ours(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    const int n = format_to_buffer(buffer, sizeof buffer, format, args);
    va_end(args);
    // The returned length must match the text in the buffer, which holds only while the result
    // fits into 255 characters.
    EXPECT_EQ(static_cast<size_t>(n), std::string(buffer).size());
    return buffer;
}

std::string theirs(const char* format, ...) {
    char buffer[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(buffer, sizeof buffer, format, args);
    va_end(args);
    return buffer;
}

// Expands its arguments twice, once for each formatter, so they must have no side effects. The
// stringized list names the failing call.
#define SAME(...) EXPECT_EQ(ours(__VA_ARGS__), theirs(__VA_ARGS__)) << #__VA_ARGS__

TEST(TextFormat, AgreesWithTheCLibraryOnTheStubsConversions) {
    SAME("plain text, no conversion");
    SAME("%s|%-12s|%12s|%-8s|%4s|%.3s|%s", "name", "left", "right", "toolongforit", "ab", "precision", "");
    // A negative width taken from an argument means left alignment: -4 with "y" gives y and three
    // blanks.
    SAME("%-*s%s|%*s|%-*s|", 23, "a:", "b", 5, "x", -4, "y");
    SAME("%d %d %d %5d %-5d| %05d %2d %4d", 0, -7, INT_MAX, 42, 42, -42, 123456, INT_MIN);
    SAME("%ld %10ld %10ld %-10ld| %ld", 0L, 1234567L, -1L, 99L, LONG_MIN);
    SAME("%u %02u %03u %04u %02u", 0u, 5u, 7u, 1999u, 123u);
    SAME("%08lX %x %X %08X %lx", 0xCBF43926ul, 255u, 255u, 0xABCu, 0ul);
    SAME("%c%c%c %3c|%-3c|", 'a', '\n', 'z', 'q', 'r');
    SAME("100%% done, %d%%", 99);
    // The h conversions narrow the value first: 70000 prints as 70000 - 65536 = 4464.
    SAME("%hd %hu %lld %llu %zu", 70000, 70000u, LLONG_MIN, ULLONG_MAX, size_t{12345});
}

TEST(TextFormat, CutsAtTheBufferAndGivesTheWholeLength) {
    auto cut = [](size_t size, const char* format, ...) {
        char buffer[16] = "untouched";
        va_list args;
        va_start(args, format);
        const int n = format_to_buffer(buffer, size, format, args);
        va_end(args);
        return std::make_pair(n, std::string(buffer));
    };
    // The whole text, abcdef-1234, has 11 characters. A size of 8 leaves room for 7 of them and
    // the terminator.
    EXPECT_EQ(cut(8, "%s-%d", "abcdef", 1234), std::make_pair(11, std::string("abcdef-")));
    EXPECT_EQ(cut(1, "%s", "abc"), std::make_pair(3, std::string("")));
    // With size 0 not even a terminator may be written, so the old contents stay.
    EXPECT_EQ(cut(0, "%s", "abc"), std::make_pair(3, std::string("untouched")));
}

}  // namespace
}  // namespace qov
