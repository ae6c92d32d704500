// The directory walk on real self-extractors: one question per member, switches M and
// Y, a drive or a leading dot-dot in the install directory, directory members with and
// without a trailing separator, and the directories that can't be made.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;

test::RunResult run_with_input(const SfxRunner& sfx, std::vector<std::string> args, const std::string& input,
                               std::optional<std::filesystem::path> cwd = std::nullopt) {
    test::RunOptions o;
    o.input = input;
    o.cwd = cwd;
    return sfx.run(std::move(args), o);
}

TEST(Directories, OneQuestionPerMemberThatNeedsANewDirectory) {
    SfxRunner sfx(archive_of({stored("APP\\DOC\\README.TXT", "r"), stored("APP\\DOC\\X.TXT", "x"),
                              stored("NEW\\B.TXT", "b"), stored("TOP.TXT", "t"), stored("APP\\NEW\\C.TXT", "c")}));
    test::RunResult r = run_with_input(sfx, {"-w", "-i"}, "y\nn\nyes\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "") +
                         "APP\\DOC\\README.TXT, Create this directory? Extracting APP\\DOC\\README.TXT, OK   \n"
                         "Extracting APP\\DOC\\X.TXT, OK   \n"
                         "NEW\\B.TXT, Create this directory? Can't open NEW\\B.TXT\nSkipped NEW\\B.TXT\n"
                         "Extracting TOP.TXT, OK   \n"
                         "APP\\NEW\\C.TXT, Create this directory? Extracting APP\\NEW\\C.TXT, OK   \n"
                         "     4 file(s)\n" +
                         fatal("Found     1 error(s)!"));
    EXPECT_EQ(sfx.list(), (std::vector<std::string>{"APP/", "APP/DOC/", "APP/DOC/README.TXT", "APP/DOC/X.TXT",
                                                    "APP/NEW/", "APP/NEW/C.TXT", "TOP.TXT"}));
}

TEST(Directories, SwitchesMAndYMakeThemWithoutAsking) {
    for (const char* sw : {"-m", "-y"}) {
        SfxRunner sfx(archive_of({stored("APP\\DOC\\README.TXT", "r")}));
        test::RunResult r = run_with_input(sfx, {"-w", "-i", sw}, "");
        EXPECT_EQ(r.exit_code, 0) << sw;
        EXPECT_EQ(r.out, heading(sfx, "") + "Extracting APP\\DOC\\README.TXT, OK   \n     1 file(s)\n") << sw;
        EXPECT_EQ(sfx.read("APP/DOC/README.TXT"), "r") << sw;
    }
}

TEST(Directories, DriveAndLeadingDotDotOfTheInstallDirectoryAreNeverMade) {
    SfxRunner sfx(archive_of({stored("SUB\\A.TXT", "a")}));
    // The drive means nothing here: the walk passes over it and the path is relative.
    test::RunResult drive = run_with_input(sfx, {"-w", "-i", "X:inst\\"}, "y\n");
    EXPECT_EQ(drive.out, heading(sfx, "") + "X:inst\\SUB\\A.TXT, Create this directory? " +
                             "Extracting SUB\\A.TXT    to X:inst\\SUB\\A.TXT, OK   \n     1 file(s)\n");
    EXPECT_EQ(sfx.read("inst/SUB/A.TXT"), "a");

    // From a directory below: the walk starts behind "..\", so ".." itself is not tested.
    std::filesystem::create_directory(sfx.dir() / "work");
    test::RunResult up = run_with_input(sfx, {"-w", "-i", "..\\out\\"}, "y\n", sfx.dir() / "work");
    EXPECT_EQ(up.exit_code, 0);
    EXPECT_EQ(up.out, heading(sfx, "") + "..\\out\\SUB\\A.TXT, Create this directory? " +
                          "Extracting SUB\\A.TXT    to ..\\out\\SUB\\A.TXT, OK   \n     1 file(s)\n");
    EXPECT_EQ(sfx.list(), (std::vector<std::string>{"inst/", "inst/SUB/", "inst/SUB/A.TXT", "out/", "out/SUB/",
                                                    "out/SUB/A.TXT", "work/"}));
}

TEST(Directories, DirectoryMembersWithAndWithoutTrailingSeparator) {
    SfxRunner sfx(archive_of({pack::directory_member("APP\\SUB"), pack::directory_member("TREE\\LEAF\\"),
                              pack::directory_member("SKIP")}));
    test::RunResult r = run_with_input(sfx, {"-w", "-i"}, "y\ny\nn\n");
    EXPECT_EQ(r.exit_code, 0);
    // A directory that was declined is skipped, neither extracted nor an error.
    EXPECT_EQ(r.out, heading(sfx, "") + "APP\\SUB, Create this directory? Extracting APP\\SUB, OK   \n" +
                         "TREE\\LEAF\\, Create this directory? Extracting TREE\\LEAF\\, OK   \n" +
                         "SKIP, Create this directory? Skipped SKIP\n     2 file(s)\n");
    EXPECT_EQ(sfx.list(), (std::vector<std::string>{"APP/", "APP/SUB/", "TREE/", "TREE/LEAF/"}));
}

TEST(Directories, ADirectoryMembersReadOnlyBitGoesOnTheDirectoryItMade) {
    pack::MemberSpec ro = pack::directory_member("RO");
    ro.file_mode = kAttrReadOnly;
    SfxRunner sfx(archive_of({ro, pack::directory_member("RW")}));
    test::RunResult r = run_with_input(sfx, {"-y", "-i"}, "");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(permission_bits(sfx.dir() / "RO") & 0222, 0u);
    EXPECT_NE(permission_bits(sfx.dir() / "RW") & 0222, 0u);
}

TEST(Directories, DirectoriesThatCantBeMade) {
    const std::string too_long(300, 'L');  // longer than any name the system takes
    SfxRunner sfx(archive_of({stored("APP\\A.TXT", "a"), stored(too_long + "\\B.TXT", "b"), stored("OK.TXT", "k")}));
    pack::write_file(sfx.dir() / "APP", std::vector<uint8_t>{'f'});
    test::RunResult r = run_with_input(sfx, {"-y", "-i"}, "");
    EXPECT_EQ(r.exit_code, 1);
    // A file in the way names the whole target; a failed creation names the directory.
    EXPECT_EQ(r.out, heading(sfx, "") + "Can't make directory APP\\A.TXT\nCan't open APP\\A.TXT\nSkipped APP\\A.TXT\n" +
                         "Can't make directory " + too_long + "\nCan't open " + too_long + "\\B.TXT\nSkipped " +
                         too_long + "\\B.TXT\n" + "Extracting OK.TXT, OK   \n     1 file(s)\n" +
                         fatal("Found     2 error(s)!"));
    EXPECT_EQ(sfx.list(), (std::vector<std::string>{"APP", "OK.TXT"}));
    EXPECT_EQ(sfx.read("APP"), "f");
}

}  // namespace
}  // namespace qov::e2e
