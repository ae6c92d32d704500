// The packer's own wildcard matcher, which every system builds, against the C
// library's fnmatch (without and with FNM_PATHNAME) on the patterns that matter.
#include "pack/shell_pattern.h"

#include <fnmatch.h>
#include <gtest/gtest.h>

namespace qov::pack {
namespace {

TEST(ShellPattern, AgreesWithTheCLibrarysMatcher) {
    const char* patterns[] = {
        "*", "*.o", "a*b*c", "?.dat", "[ab].dat", "[!ab].dat", "[^ab].dat", "[a-c]x", "[]]x", "[!]]x", "[x-]",
        "\\*.txt", "a\\?b", "[", "[ab", "*[", "app/*.txt", "app/*/a.txt", "*/tmp", "a**b", "*a*", "?", "",
        "[a\\]]", "app/?", "*.[ch]",
    };
    const char* texts[] = {
        "", "a.o", "x/a.o", "abc", "aXbYc", "acb", "a.dat", "c.dat", "]x", "ax", "dx", "x", "-", "*.txt",
        "a.txt", "a?b", "aXb", "[", "[ab", "x[", "app/a.txt", "app/docs/a.txt", "app/tmp", "tmp", "ab", "aab",
        "app/x", "app/", "main.c", "main.h", "a]", "\\",
    };
    for (const char* pattern : patterns)
        for (const char* text : texts)
            for (bool whole_path : {false, true}) {
                const bool expected = ::fnmatch(pattern, text, whole_path ? FNM_PATHNAME : 0) == 0;
                EXPECT_EQ(shell_pattern_matches(pattern, text, whole_path), expected)
                    << "pattern \"" << pattern << "\" on \"" << text << "\"" << (whole_path ? " as a path" : "");
            }
}

}  // namespace
}  // namespace qov::pack
