// The overwrite decision on real self-extractors: every row of the decision for a
// missing or existing target, by switches N, F, U, C, O and Y and the age of the file
// already there, with the question and its answers.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;

const uint32_t kMemberStamp = pack::dos_timestamp(2001, 2, 3, 4, 5, 6);
constexpr std::time_t kDay = 24 * 3600;

enum class Target { Missing, Older, Same, Newer };

struct Row {
    std::vector<std::string> switches;
    Target target;
    std::string input;
    std::string printed;  // between the comment and the closing count
    bool written;
};

void run_row(const Row& row, SfxRunner& sfx) {
    if (row.target != Target::Missing) {
        pack::write_file(sfx.dir() / "A.TXT", std::vector<uint8_t>{'o', 'l', 'd'});
        const std::time_t age = row.target == Target::Older ? -kDay : row.target == Target::Newer ? kDay : 0;
        set_times(sfx.dir() / "A.TXT", utc_seconds(kMemberStamp) + age);
    }
    std::vector<std::string> args = {"-w", "-i"};
    args.insert(args.end(), row.switches.begin(), row.switches.end());
    test::RunOptions o;
    o.env = utc_environment();
    o.input = row.input;
    test::RunResult r = sfx.run(args, o);
    std::string what = testing::PrintToString(row.switches) + " target " + std::to_string(static_cast<int>(row.target));
    EXPECT_EQ(r.exit_code, 0) << what;
    EXPECT_EQ(r.out, heading(sfx, "") + row.printed + (row.written ? "     1 file(s)\n" : "     0 file(s)\n")) << what;
    if (row.written) {
        EXPECT_EQ(sfx.read("A.TXT"), "new") << what;
        EXPECT_EQ(mtime_of(sfx.dir() / "A.TXT"), utc_seconds(kMemberStamp)) << what;
    } else if (row.target == Target::Missing) {
        EXPECT_FALSE(sfx.exists("A.TXT")) << what;
    } else {
        EXPECT_EQ(sfx.read("A.TXT"), "old") << what;
    }
}

TEST(Overwrite, EveryRowOfTheDecision) {
    pack::MemberSpec m = stored("A.TXT", "new");
    m.timestamp = kMemberStamp;
    const std::vector<uint8_t> archive = archive_of({m});
    const std::string written = "Extracting A.TXT, OK   \n";
    const std::string exists = "A.TXT        exists, ";
    const std::string newer = "A.TXT        is same or newer, ";
    const std::string skipped = "Skipped A.TXT\n";
    const std::string ask = "Overwrite? ";
    const Row rows[] = {
        // Missing target: F skips it, everything else writes it.
        {{"-f"}, Target::Missing, "", "A.TXT        does not exist, " + skipped, false},
        {{"-f", "-y", "-o"}, Target::Missing, "", "A.TXT        does not exist, " + skipped, false},
        {{}, Target::Missing, "", written, true},
        {{"-u", "-n"}, Target::Missing, "", written, true},
        // N skips every existing target, whatever else is given.
        {{"-n"}, Target::Older, "", exists + skipped, false},
        {{"-n", "-y", "-o", "-u", "-c"}, Target::Newer, "", exists + skipped, false},
        // F or U without C: same or newer is skipped, even with Y or O.
        {{"-u"}, Target::Same, "", newer + skipped, false},
        {{"-f"}, Target::Newer, "", newer + skipped, false},
        {{"-u", "-y"}, Target::Newer, "", newer + skipped, false},
        {{"-f", "-o"}, Target::Same, "", newer + skipped, false},
        // Y or O overwrite without a word.
        {{"-y"}, Target::Newer, "", written, true},
        {{"-o"}, Target::Same, "", written, true},
        {{"-u", "-y"}, Target::Older, "", written, true},
        {{"-f", "-c", "-o"}, Target::Newer, "", written, true},
        // The question: its first words tell the age; C only matters with F or U.
        {{}, Target::Same, "y\n", newer + ask + written, true},
        {{}, Target::Newer, "no\n", newer + ask + skipped, false},
        {{}, Target::Older, "YES\n", exists + ask + written, true},
        {{}, Target::Older, "N\n", exists + ask + skipped, false},
        {{"-u", "-c"}, Target::Same, "y\n", newer + ask + written, true},
        {{"-f", "-c"}, Target::Newer, "n\n", newer + ask + skipped, false},
        {{"-u"}, Target::Older, "y\n", exists + ask + written, true},
        {{"-f"}, Target::Older, "n\n", exists + ask + skipped, false},
        {{"-c"}, Target::Newer, "y\n", newer + ask + written, true},
        // An answer that is no answer is asked again.
        {{}, Target::Older, "\nyess\n y \n\tY\n  ye\n", exists + ask + "Yes, No, or Quit? Yes, No, or Quit? " +
                                                        "Yes, No, or Quit? Yes, No, or Quit? " + written, true},
    };
    for (const Row& row : rows) {
        SfxRunner sfx(archive);
        run_row(row, sfx);
    }
}

// A file dated past the last year a DOS time holds (2107) is newer than any member,
// not a date of the 1980s that its year counted on past the field would give.
TEST(Overwrite, AFileDatedPastTheDosYearsIsNewer) {
    pack::MemberSpec m = stored("A.TXT", "new");
    m.timestamp = kMemberStamp;
    SfxRunner sfx(archive_of({m}));
    pack::write_file(sfx.dir() / "A.TXT", std::vector<uint8_t>{'o', 'l', 'd'});
    set_times(sfx.dir() / "A.TXT", utc_seconds(pack::dos_timestamp(2101, 6, 1, 0, 0, 0)) + 9 * 365 * kDay);  // 2110
    test::RunOptions o;
    o.env = utc_environment();
    test::RunResult r = sfx.run({"-u", "-w", "-i"}, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") + "A.TXT        is same or newer, Skipped A.TXT\n     0 file(s)\n");
    EXPECT_EQ(sfx.read("A.TXT"), "old");
}

TEST(Overwrite, FreshenCreatesNoDirectoriesAndOnlyExistingFilesAreReplaced) {
    pack::MemberSpec here = stored("A.TXT", "new");
    pack::MemberSpec deep = stored("SUB\\DEEP\\B.TXT", "b");
    SfxRunner sfx(archive_of({here, deep}));
    pack::write_file(sfx.dir() / "A.TXT", std::vector<uint8_t>{'o'});
    set_times(sfx.dir() / "A.TXT", utc_seconds(kStamp1999) - kDay);
    test::RunOptions o;
    o.env = utc_environment();
    test::RunResult r = sfx.run({"-f", "-y", "-i"}, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting A.TXT, OK   \n" +
                         "SUB\\DEEP\\B.TXT does not exist, Skipped SUB\\DEEP\\B.TXT\n     1 file(s)\n");
    EXPECT_EQ(sfx.list(), std::vector<std::string>{"A.TXT"});
    EXPECT_EQ(sfx.read("A.TXT"), "new");
}

}  // namespace
}  // namespace qov::e2e
