/*
 * Runs the listing's text helpers over tables of inputs with exact expected results: a ratio in
 * thousandths, a packed date and time, attribute bits and a Unix mode. All but the ratio write
 * into a buffer of the caller, sized by a constant for each helper.
 */
#include "run/list_format.h"

#include "format/dos_time.h"

#include <gtest/gtest.h>

#include <string>

namespace qov {
namespace {

TEST(RatioPerMille, RoundsAndWrapsLikeThe32BitOriginal) {
    struct Case {
        int32_t part, whole;
        uint16_t expected;
    } cases[] = {
        {1234, 5678, 217},   {1, 3, 333},     {2, 3, 667},   {1, 2000, 1},
        {1, 2001, 0},        {1000, 1000, 1000}, {5, 0, 0},  {300000000, 400000000, 750},
        {70000, 1, 7552},    {2000000000, 1, 0}, {0, 0, 0},  {-5, 10, static_cast<uint16_t>(-499)},  // truncates toward zero
    };
    // 1/2000 is exactly half a thousandth and rounds up to 1. 70000/1 gives 70000000, of which the
    // low 16 bits remain: 70000000 - 1068 * 65536 = 7552. A zero whole gives 0.
    for (const Case& c : cases) EXPECT_EQ(ratio_per_mille(c.part, c.whole), c.expected) << c.part << "/" << c.whole;
}

TEST(RatioPerMille, ExtremeValuesDoNotTrap) {
    // Division of the most negative value by -1 must not fault.
    EXPECT_NO_FATAL_FAILURE(ratio_per_mille(INT32_MIN, -1));
    EXPECT_NO_FATAL_FAILURE(ratio_per_mille(INT32_MAX, INT32_MAX));
    EXPECT_EQ(ratio_per_mille(INT32_MAX, INT32_MAX), 1000);
}

TEST(FormatTimestamp, PrintsWhateverTheBitsHold) {
    char text[kTimestampTextSize];
    format_timestamp(text, 0x279FBF7D);
    EXPECT_STREQ(text, "1999-12-31 23:59:58");
    format_timestamp(text, 0);
    EXPECT_STREQ(text, "1980-00-00 00:00:00");
    // All bits set: year 1980 + 127, month 15, day 31, hour 31, minute 63, second 2 * 31, none of
    // them clamped.
    format_timestamp(text, 0xFFFFFFFF);
    EXPECT_STREQ(text, "2107-15-31 31:63:62");
}

TEST(AttributeText, ShowsArchiveSystemHiddenReadOnly) {
    struct Case {
        uint16_t bits;
        const char* text;
    } cases[] = {{0, "---W"}, {0x20, "A--W"}, {0x21, "A--R"}, {0x07, "-SHR"}, {0x10, "---W"}, {0x08, "---W"}};
    // Bits 0x10 and 0x08 leave no trace in the text.
    char text[kAttributeTextSize];
    for (const Case& c : cases) {
        attribute_text(text, c.bits);
        EXPECT_STREQ(text, c.text) << c.bits;
    }
}


// The set-id and sticky bits share the execute column: lower case with execute set, upper case
// without, so 06755 shows rws and 06644 shows rwS.
TEST(ModeText, TypeLetterPermissionsAndSpecialBits) {
    struct Case {
        UnixType type;
        uint16_t mode;
        const char* text;
    } cases[] = {
        {UnixType::kRegular, 0644, "-rw-r--r--"},   {UnixType::kDirectory, 0750, "drwxr-x---"},
        {UnixType::kSymbolicLink, 0777, "lrwxrwxrwx"}, {UnixType::kRegular, 0, "----------"},
        {UnixType::kRegular, 06755, "-rwsr-sr-x"},  {UnixType::kRegular, 06644, "-rwSr-Sr--"},
        {UnixType::kDirectory, 01777, "drwxrwxrwt"}, {UnixType::kDirectory, 01770, "drwxrwx--T"},
    };
    char text[kModeTextSize];
    for (const Case& c : cases) {
        mode_text(text, c.type, c.mode);
        EXPECT_STREQ(text, c.text) << std::oct << c.mode;
    }
}

}  // namespace
}  // namespace qov
