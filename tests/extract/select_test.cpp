/*
 * Checks how file specifications pick archive members by their stored names. The tests add
 * specifications to a Selection, put a member name into the header, and compare the position that
 * select returns with the one find gave. A result of 0 means nothing was found or matched.
 * Googletest builds a new fixture for each test, so no specification carries over.
 */
#include "extract/select.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "archive/header.h"
#include "format/names.h"

namespace qov {
namespace {

class SelectTest : public ::testing::Test {
protected:
    // Sets the current member as the header reader leaves it for a DOS-like host.
    void member(const char* stored) {
        std::snprintf(header.name, sizeof header.name, "%s", stored);
        // Must follow the copy above, because the split is computed from header.name, and
        // file_name points into that same buffer.
        header.filespec_pos = path_part_length(header.name);
        header.file_name = header.name + header.filespec_pos;
    }
    void add_spec(const char* spec) { selection->add(spec); }
    size_t find_spec(const char* spec) const { return selection->find(spec); }
    size_t select_member() const { return selection->select(header); }
    void set_opt(char letter, bool on) {
        ASSERT_EQ(letter, 'P');
        selection->match_with_path = on;
    }

    ArchiveHeader header = {};
    std::unique_ptr<Selection> selection = std::make_unique<Selection>();
};

TEST_F(SelectTest, EqualSpecificationsIgnoringCaseAreKeptOnce) {
    add_spec("*.QQ1");
    const size_t first = find_spec("*.qq1");
    ASSERT_NE(first, 0u);
    add_spec("*.qq1");
    EXPECT_EQ(find_spec("*.QQ1"), first);
    EXPECT_EQ(find_spec("*.QQ2"), 0u);
}

TEST_F(SelectTest, PathPartMustEqualTheStoredDirectory) {
    add_spec("SUB\\SEL1.TXT");
    const size_t at = find_spec("SUB\\SEL1.TXT");
    member("SUB\\SEL1.TXT");
    EXPECT_EQ(select_member(), at);
    member("sub\\sel1.txt");
    EXPECT_EQ(select_member(), at);
    member("X\\SUB\\SEL1.TXT");
    EXPECT_EQ(select_member(), 0u);
    member("SEL1.TXT");
    EXPECT_EQ(select_member(), 0u);
}

TEST_F(SelectTest, SlashAndBackslashAreDifferentCharacters) {
    add_spec("SUB/SEL2.TXT");
    member("SUB\\SEL2.TXT");
    EXPECT_EQ(select_member(), 0u);
}

TEST_F(SelectTest, SwitchPMakesThePathPartCompulsory) {
    // This specification has no path part. With the switch off it takes SUB\A.SL3; with it on, the
    // directories must be equal too, so A.SL3 passes and SUB\A.SL3 doesn't.
    add_spec("*.SL3");
    const size_t at = find_spec("*.SL3");
    member("SUB\\A.SL3");
    EXPECT_EQ(select_member(), at);
    set_opt('P', true);
    EXPECT_EQ(select_member(), 0u);
    member("A.SL3");
    EXPECT_EQ(select_member(), at);
}

TEST_F(SelectTest, TrailingSeparatorSelectsOnlyAnEmptyFileName) {
    // The file name part here is empty, so DIR4\A fails on its name although its directory is
    // equal.
    add_spec("DIR4\\");
    const size_t at = find_spec("DIR4\\");
    member("DIR4\\");
    EXPECT_EQ(select_member(), at);
    member("DIR4\\A");
    EXPECT_EQ(select_member(), 0u);
}

}  // namespace
}  // namespace qov
