// The pure rules of applying the Unix record: which links stay inside the install
// directory, which permission bits a member gets, and the deferred lists' order and
// bound.
#include <gtest/gtest.h>

#include <string>

#include "extract/deferred.h"
#include "extract/unix_record.h"

namespace qov {
namespace {

TEST(LinkStaysInside, LexicalResolutionFromTheLinksOwnDirectory) {
    struct Case {
        const char* link;
        const char* target;
        bool inside;
    };
    const Case cases[] = {
        {"l", "file", true},
        {"l", "dir/sub/file", true},
        {"l", "./x", true},
        {"l", "", false},                   // no target at all
        {"l", "/etc/passwd", false},        // absolute
        {"l", "..", false},                 // the install directory's parent
        {"l", "../x", false},
        {"d/l", "..", true},                // the install directory itself
        {"d/l", "../x", true},
        {"d/l", "../../x", false},          // "../" beyond the root
        {"d\\e\\l", "../../x", true},       // stored separators count as directories
        {"d/e/l", "../../../x", false},
        {"d/l", "a/../x", false},           // ".." after a normal component
        {"d/l", "a/../../x", false},
        {"d/l", "./../x", true},            // "." is not a normal component
        {"d/l", "..//x", true},
        {"d/./l", "../x", true},            // "." in the link's path adds no depth
        {"d//l", "../../x", false},         // nor does an empty component
        {"d/l", "x/..", false},
        {"d/l", "a\\..\\..\\x", true},      // in a target a backslash is a name's byte
        {"l", "...", true},
    };
    for (const Case& c : cases) EXPECT_EQ(link_stays_inside(c.link, c.target), c.inside) << c.link << " -> " << c.target;
}

TEST(AppliedMode, AsStoredForTheSuperuserLessTheMaskOtherwiseNeverSpecialBits) {
    struct Case {
        uint16_t stored;
        bool privileged;
        unsigned mask;
        unsigned applied;
    };
    const Case cases[] = {
        {0755, true, 077, 0755}, {0755, false, 022, 0755}, {0755, false, 077, 0700}, {0640, false, 022, 0640},
        {0666, false, 022, 0644}, {04755, true, 0, 0755}, {07777, true, 0, 0777}, {02750, false, 027, 0750},
        {0, true, 0, 0},
    };
    for (const Case& c : cases) {
        const UnixRecord r{UnixType::kRegular, c.stored, 0, 0};
        EXPECT_EQ(applied_mode(r, c.privileged ? 0 : c.mask), c.applied) << std::oct << c.stored << " " << c.mask;
    }
}

TEST(DeferredList, DeepestFirstKeepingTheOrderWithinADepthAndTheTexts) {
    DeferredList list;
    const char* paths[] = {"out\\a", "out\\a\\b\\c", "out\\x", "out\\a\\b", "out\\a\\b\\d", "out\\y/z"};
    for (size_t k = 0; k < std::size(paths); ++k) {
        DeferredEntry e{};
        e.record.seconds = static_cast<int64_t>(k);
        ASSERT_TRUE(list.add(e, paths[k], k % 2 ? "target" : ""));
    }
    EXPECT_EQ(list.deepest(), 3u);
    std::string order;
    for (size_t depth = list.deepest() + 1; depth-- > 0;)
        for (const DeferredEntry* e = list.first(); e; e = list.next(e)) {
            if (e->depth != depth) continue;
            order += std::string(DeferredList::path(*e)) + "|";
            EXPECT_EQ(std::string(DeferredList::text(*e)), e->record.seconds % 2 ? "target" : "");
        }
    EXPECT_EQ(order, "out\\a\\b\\c|out\\a\\b\\d|out\\a\\b|out\\y/z|out\\a|out\\x|");
    list.clear();
    EXPECT_EQ(list.count(), 0u);
    EXPECT_EQ(list.first(), nullptr);
    EXPECT_EQ(list.deepest(), 0u);
}

TEST(DeferredList, RefusesEntriesBeyondItsBound) {
    DeferredList list;
    const DeferredEntry e{};
    size_t added = 0;
    while (added <= kMaxDeferredEntries && list.add(e, "p", "")) ++added;
    EXPECT_EQ(added, kMaxDeferredEntries);
    EXPECT_EQ(list.count(), kMaxDeferredEntries);
    // The bytes of entries and texts have a bound of their own.
    DeferredList texts;
    const std::string long_text(kMaxPathDepth * 100, 't');
    size_t text_entries = 0;
    while (texts.add(e, "p", long_text.c_str())) ++text_entries;
    EXPECT_LT(text_entries, kMaxDeferredBytes / long_text.size() + 1);
    EXPECT_GT(text_entries, kMaxDeferredBytes / long_text.size() - 2);
}

}  // namespace
}  // namespace qov
