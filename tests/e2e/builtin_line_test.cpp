// The built-in command line of the archive comment, and the switches that change what a
// run shows (quiet output).
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;

// The first comment line, marked by "))", serves as the arguments here: it lists what matches
// *.TXT, and only "Welcome" is left for the heading. The output is compared by prefix, as far as
// the start of the column titles.
TEST(BuiltinLine, AppliesWithoutArgumentsAndTheRestOfTheCommentIsShown) {
    SfxRunner sfx(archive_of({stored("A.TXT", "a")}, "))-l  *.TXT\nWelcome\n"));
    test::RunResult r = sfx.run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(0, heading(sfx, "Welcome\nFilename").size()), heading(sfx, "Welcome\nFilename"));
    EXPECT_NE(r.out.find("     1 files"), std::string::npos);
}

TEST(BuiltinLine, AnyArgumentAtAllMakesTheCommentPlainText) {
    SfxRunner sfx(archive_of({stored("A.TXT", "a")}, "))-q\nWelcome\n"));
    test::RunResult r = sfx.run({"-t"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.substr(0, heading(sfx, "))-q\nWelcome\n").size()), heading(sfx, "))-q\nWelcome\n"));
}

TEST(BuiltinLine, HelpThereHasNoEffectAndSwitchSThereIsTooLateForTheImageCheck) {
    SfxRunner help(archive_of({}, "))-l -?\n"));
    test::RunResult r = help.run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(help, "") + "     0 file(s)\n");

    pack::SfxOptions wrong;
    // An image CRC of 1 makes the image check fail. The -s in the comment is read only after that
    // check, so the run still ends with the error.
    wrong.image_crc = 1;
    SfxRunner late(archive_of({}, "))-l -s\n"), wrong);
    EXPECT_EQ(late.run().out, opening(late) + fatal("Damaged self-extractor. Could be virus damage."));
}

TEST(BuiltinLine, LettersBehindTheEightiethAreShown) {
    // 3 + 77 = 80 characters fill the built-in line, "))" not counted, so "-q" takes places 81 and
    // 82 and appears in the heading instead of acting as a switch.
    const std::string line = "-l " + std::string(77, ' ');  // 80 characters
    SfxRunner sfx(archive_of({}, "))" + line + "-q\n"));
    test::RunResult r = sfx.run();
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "-q\n") + "     0 file(s)\n");
}

TEST(QuietRun, NeedsSwitchesDAndYAndDiscardsEverythingFromTheBanner) {
    SfxRunner sfx(archive_of({stored("A.TXT", "a")}));
    test::RunResult quiet = sfx.run({"-d*y", "-l"});
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.out, "");
    // Without Y, or with * before D, the output is seen.
    EXPECT_NE(sfx.run({"-d*", "-l"}).out, "");
    EXPECT_NE(sfx.run({"-*", "-dy", "-l"}).out, "");
}

TEST(QuietRun, FatalErrorBeforeTheBannerIsStillSeen) {
    SfxRunner sfx(archive_of({}));
    std::vector<std::string> args{"-d*y"};
    // With the quiet switch in front this makes 66 arguments, F0 to F64 behind it. They are
    // refused before quiet output takes hold, so the message still shows.
    for (int i = 0; i < 65; ++i) args.push_back(std::string(1, 'F').append(std::to_string(i)));
    test::RunResult r = sfx.run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, opening(sfx) + fatal("Too many arguments"));
}

}  // namespace
}  // namespace qov::e2e
