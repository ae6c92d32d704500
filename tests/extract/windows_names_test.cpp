// The Windows name rules of extraction, pure and so tested on every system: the names
// that system gives another meaning, and the root at the start of a path.
#include <gtest/gtest.h>

#include "extract/extract.h"
#include "extract/fs/fs.h"

namespace qov {
namespace {

TEST(WindowsNames, DevicesFinalDotsAndBlanksAndStreamsAreRefused) {
    const char* refused[] = {
        "CON", "con", "NUL.txt", "app\\aux.tar.gz", "PRN", "COM1", "lpt9.log", "COM1 .txt", "CONIN$", "conout$.x",
        "app\\name.", "app\\name \\file", "..", ".", "file.txt:secret", "app\\x:y\\z", "nul\\file",
    };
    for (const char* path : refused) EXPECT_TRUE(has_reserved_component(path)) << path;
    const char* taken[] = {
        "CONSOLE", "app\\NULL.TXT", "COM0", "LPT10", "COM", "AUXILIARY.DOC", ".profile", "a.b.c", "app\\con_x",
        "LPTA", "README.TXT", "app\\sub\\file",
    };
    for (const char* path : taken) EXPECT_FALSE(has_reserved_component(path)) << path;
}

TEST(WindowsNames, TheRootOfAPathIsItsDriveRootTheDriveOrTheShare) {
    struct Case {
        const char* path;
        size_t root;
    } cases[] = {
        {"C:\\Program Files\\app", 3},
        {"c:/x", 3},
        {"D:relative\\to\\the drive", 2},
        {"\\top\\x", 1},
        {"\\\\server\\share\\dir\\x", 15},
        {"\\\\server\\share", 14},
        {"relative\\x", 0},
        {"", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(windows_root_length(c.path), c.root) << c.path;
}

}  // namespace
}  // namespace qov
