/*
 * Runs wildcard_match over a table of names and patterns, empty ones among them, and compares each
 * result with the expected one.
 */
#include "extract/wildcard.h"

#include <gtest/gtest.h>

namespace qov {
namespace {

// A star runs to the next dot and drops pattern text before it, so A*B.TXT takes AXYZ.TXT. A
// question mark matches nothing at a dot, but in *.T?T it takes the second T of A.TT and leaves
// none for the last.
TEST(WildcardMatch, StarStopsAtDotQuestionMarkNeverLooksAhead) {
    struct Case {
        const char* name;
        const char* pattern;
        bool expected;
    } cases[] = {
        {"README", "*", true},      {"A.TXT", "*", false},       {"A.B.C", "*.C", false},
        {"A.B.C", "*.B.C", true},   {"README", "*.", true},      {"A.TXT", "*.", false},
        {"ABC", "A*.*", true},      {"AXYZ.TXT", "A*B.TXT", true}, {"A.TXT", "A?.TXT", true},
        {"AB.TXT", "A?.TXT", true}, {"A", "A??", true},          {"A.TT", "*.T?T", false},
        {"abc.txt", "ABC.TXT", true}, {"ABC.D", "ABC", false},   {"ABC", "ABC.D", false},
        {"A.", "A", false},         {"X", "", false},            {"", "", true},
        {"A.B.C", "*.*", true},     {"NODOT", "*.*", true},      {"", "*.*", true},
        {"abc", "*.*", true},       {"ABC", "ab?", true},        {"ABCD", "ab?", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(wildcard_match(c.name, c.pattern), c.expected) << c.name << " ~ " << c.pattern;
}

}  // namespace
}  // namespace qov
