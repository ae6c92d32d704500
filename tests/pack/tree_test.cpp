/*
 * Runs a table of single patterns against paths, then checks lists of patterns. In the table, a
 * pattern without a slash is held against the path's last name at whatever depth, while one with a
 * slash must match the whole path from its start.
 */
#include "pack/tree.h"

#include <gtest/gtest.h>

namespace qov::pack {
namespace {

TEST(ExcludePatterns, NamesAnywhereOrWholePaths) {
    struct Case {
        const char* pattern;
        const char* path;
        bool excluded;
    };
    const Case cases[] = {
        {"*.o", "app/src/main.o", true},   // a name at any depth
        {"*.o", "app.o", true},
        {"*.o", "app/src/main.c", false},
        {"tmp", "app/tmp", true},
        {"tmp", "app/tmpfile", false},
        {"app/tmp", "app/tmp", true},       // a whole path
        {"app/tmp", "other/app/tmp", false},
        {"app/*.txt", "app/a.txt", true},
        {"app/*.txt", "app/docs/a.txt", false},  // '*' stays within one component
        {"app/*/a.txt", "app/docs/a.txt", true},
        {"[ab].dat", "x/b.dat", true},
        {"?.dat", "x/bb.dat", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pattern << " on " << c.path);
        EXPECT_EQ(is_excluded(c.path, {c.pattern}), c.excluded);
    }
    // One matching pattern is enough, even after one that does not match; an empty list excludes
    // nothing.
    EXPECT_TRUE(is_excluded("app/x.o", {"nothing", "*.o"}));
    EXPECT_FALSE(is_excluded("app/x.o", {}));
}

}  // namespace
}  // namespace qov::pack
