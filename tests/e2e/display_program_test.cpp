// Switch D: the external display program is called with the state of the run, one value
// per argument, at every point of the data path; a stand-in on PATH records the calls.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;

class DisplayProgramTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto program = bin_.path() / "QOV$DISP.EXE";
        std::ofstream(program) << "#!/bin/sh\nprintf '[%s]' \"${0##*/}\" >> \"$DISPLAY_LOG\"\nfor a in \"$@\"; do printf '[%s]' \"$a\"; done >> \"$DISPLAY_LOG\"\necho >> \"$DISPLAY_LOG\"\n";
        chmod(program.c_str(), 0755);
    }
    // The calls that a run made, one line each, arguments in brackets; the archive's path
    // is shown as <sfx>.
    std::string calls(const SfxRunner& sfx, std::vector<std::string> args, const std::string& input = "") {
        const auto log = bin_.path() / "calls.log";
        std::remove(log.c_str());
        test::RunOptions options;
        options.input = input;
        options.env = {{"PATH", bin_.path().string() + ":/usr/bin:/bin"}, {"DISPLAY_LOG", log.string()}};
        last_ = sfx.run(args, options);
        std::string text = test::read_text(log);
        const std::string path = std::string(1, '[').append(sfx.exe().string()).append("]");
        for (size_t at; (at = text.find(path)) != std::string::npos;) text.replace(at, path.size(), "<sfx>");
        return text;
    }
    test::TempDir bin_;
    test::RunResult last_;
};

TEST_F(DisplayProgramTest, StoredMemberCallsPerChunkAndAtStartAndEnd) {
    SfxRunner sfx(archive_of({stored("DIR/BIG.DAT", std::string(60000, 'z')), pack::directory_member("EMPTYDIR")}));
    EXPECT_EQ(calls(sfx, {"-t", "-d"}),
              "[QOV$DISP.EXE]<sfx>[+][0][0][0][+]\n"
              "[QOV$DISP.EXE]<sfx>[DIR\\BIG.DAT][60000][0][60000][T]\n"
              "[QOV$DISP.EXE]<sfx>[DIR\\BIG.DAT][60000][26624][33376][T]\n"
              "[QOV$DISP.EXE]<sfx>[DIR\\BIG.DAT][60000][53248][6752][T]\n"
              "[QOV$DISP.EXE]<sfx>[DIR\\BIG.DAT][60000][60000][0][T]\n"
              "[QOV$DISP.EXE]<sfx>[DIR\\BIG.DAT][60000][60000][0][T]\n"
              "[QOV$DISP.EXE]<sfx>[EMPTYDIR][60000][0][0][-]\n");
    EXPECT_EQ(last_.exit_code, 0);
    // No percent indicator is drawn while the display program takes the progress.
    EXPECT_EQ(last_.out.find('%'), std::string::npos);
}

TEST_F(DisplayProgramTest, ListingMakesOnlyStartAndEndCallsAndSkippedMembersKeepTheirSize) {
    SfxRunner sfx(archive_of({stored("A.TXT", "abc")}));
    EXPECT_EQ(calls(sfx, {"-l", "-d", "-i"}),
              "[QOV$DISP.EXE]<sfx>[+][0][0][0][+]\n"
              "[QOV$DISP.EXE]<sfx>[A.TXT][0][0][3][-]\n");
}

TEST_F(DisplayProgramTest, ItsOwnNameMakesNoCallsUnlessUnderADirectory) {
    SfxRunner sfx(archive_of({stored("sub/qov$disp.exe", "1"), stored("Qov$Disp.Exe", "2")}));
    EXPECT_EQ(calls(sfx, {"-t", "-d"}),
              "[QOV$DISP.EXE]<sfx>[+][0][0][0][+]\n"
              "[QOV$DISP.EXE]<sfx>[sub\\qov$disp.exe][1][0][1][T]\n"
              "[QOV$DISP.EXE]<sfx>[sub\\qov$disp.exe][1][1][0][T]\n"
              "[QOV$DISP.EXE]<sfx>[sub\\qov$disp.exe][1][1][0][T]\n");
}

TEST_F(DisplayProgramTest, NamesWithSpacesStayOneArgument) {
    SfxRunner sfx(archive_of({stored("My File; rm -rf x.txt", "")}));
    const std::string log = calls(sfx, {"-t", "-d"});
    EXPECT_NE(log.find("[My File; rm -rf x.txt][0][0][0][T]"), std::string::npos) << log;
}

TEST_F(DisplayProgramTest, SwitchDFromTheBuiltinLineMakesNoStartCall) {
    SfxRunner sfx(archive_of({stored("A.TXT", "")}, "))-t -d\n"));
    EXPECT_EQ(calls(sfx, {}),
              "[QOV$DISP.EXE]<sfx>[A.TXT][0][0][0][T]\n"
              "[QOV$DISP.EXE]<sfx>[A.TXT][0][0][0][T]\n"
              "[QOV$DISP.EXE]<sfx>[A.TXT][0][0][0][-]\n");
}

// The search along PATH passes over what cannot start the program (a directory that
// does not exist, a file in place of a directory, a file of the program's name that
// may not be run) and takes an empty entry as the current directory.
TEST_F(DisplayProgramTest, TheProgramIsTheFirstAlongPathThatCanBeStarted) {
    SfxRunner sfx(archive_of({stored("A.TXT", "a")}));
    test::TempDir other;
    const auto not_a_directory = other.path() / "file";
    std::ofstream(not_a_directory) << "x";
    const auto not_runnable = other.path() / "noexec";
    std::filesystem::create_directory(not_runnable);
    std::ofstream(not_runnable / "QOV$DISP.EXE") << "#!/bin/sh\necho wrong >> \"$DISPLAY_LOG\"\n";
    chmod((not_runnable / "QOV$DISP.EXE").c_str(), 0644);
    std::filesystem::copy_file(bin_.path() / "QOV$DISP.EXE", sfx.dir() / "QOV$DISP.EXE");
    chmod((sfx.dir() / "QOV$DISP.EXE").c_str(), 0755);
    const std::string failing = "/nonexistent:" + not_a_directory.string() + ":" + not_runnable.string();
    for (const std::string& path : {failing + ":" + bin_.path().string(), failing + ":"}) {
        const auto log = bin_.path() / "calls.log";
        std::remove(log.c_str());
        test::RunOptions options;
        options.env = {{"PATH", path}, {"DISPLAY_LOG", log.string()}};
        const test::RunResult r = sfx.run({"-t", "-d", "-i"}, options);
        EXPECT_EQ(r.exit_code, 0) << path;
        const std::string text = test::read_text(log);
        EXPECT_EQ(text.substr(0, text.find('\n') + 1), "[QOV$DISP.EXE][" + sfx.exe().string() + "][+][0][0][0][+]\n")
            << path;
    }
}

TEST_F(DisplayProgramTest, MissingProgramIsSilentAndTheRunGoesOn) {
    SfxRunner sfx(archive_of({stored("A.TXT", "a")}));
    test::RunOptions options;
    options.env = {{"PATH", "/nonexistent"}};
    test::RunResult r = sfx.run({"-t", "-d"}, options);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") + "Testing A.TXT, OK   \n     1 file(s)\n");
}

}  // namespace
}  // namespace qov::e2e
