// The installer's dialogues on real self-extractors: "Continue extraction?", the
// install directory (switch B), Quit or a closed input at every question, and the
// final command with its question and its working directory.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstring>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;
namespace fs = std::filesystem;

// Neither prompt ends in a newline, and piped answers are not echoed, so in the expected output
// the next text follows the prompt directly.
const char kContinue[] = "\nContinue extraction? ";
const char kEnter[] = "\nEnter the install directory (blank = current): ";

// The input is everything the run can read: a question beyond its last line meets the end of
// input, and an empty string closes the input at the first question.
test::RunResult answer(const SfxRunner& sfx, std::vector<std::string> args, const std::string& input) {
    test::RunOptions o;
    o.input = input;
    o.env = utc_environment();
    return sfx.run(std::move(args), o);
}

// One runner serves the whole test, so A.TXT from the Yes run is still there in the later runs.
// That is why the run with W also has -o: without it the overwrite question would come up and find
// no answer.
TEST(Installer, ContinueExtractionIsAskedOnlyWhenExtractingWithoutYOrW) {
    SfxRunner sfx(archive_of({stored("A.TXT", "a")}));
    // No ends the run with exit code 1 before anything is written.
    test::RunResult no = answer(sfx, {"-i"}, "n\n");
    EXPECT_EQ(no.exit_code, 1);
    EXPECT_EQ(no.out, heading(sfx, "") + kContinue);
    EXPECT_EQ(sfx.list(), std::vector<std::string>{});

    test::RunResult yes = answer(sfx, {"-i", "-e"}, "Y\n");
    EXPECT_EQ(yes.exit_code, 0);
    EXPECT_EQ(yes.out, heading(sfx, "") + kContinue + "Extracting A.TXT, OK   \n     1 file(s)\n");
    EXPECT_EQ(sfx.read("A.TXT"), "a");

    // Not asked with Y or W, nor when listing or testing.
    for (std::vector<std::string> args : {std::vector<std::string>{"-i", "-w", "-o"}, {"-i", "-y"}, {"-l"}, {"-t", "-i"}}) {
        // With empty input a question would end the run with exit code 1, so exit code 0 shows by
        // itself that none was asked.
        test::RunResult r = answer(sfx, args, "");
        EXPECT_EQ(r.exit_code, 0) << testing::PrintToString(args);
        EXPECT_EQ(r.out.find("Continue"), std::string::npos) << testing::PrintToString(args);
    }
}

// Blanks and tabs around the typed name are dropped but inner ones kept, as is a carriage return
// before the line end. A name without a final backslash gets one, and on disk the backslashes
// become directory levels. Each case has its own runner, so the listing holds what that one answer
// made.
TEST(Installer, InstallDirectoryAnswers) {
    struct Case {
        std::vector<std::string> switches;
        std::string typed;
        std::string target;             // as the Extracting line shows it; empty: current
        std::vector<std::string> files;
    } cases[] = {
        {{}, "inst\n", "inst\\A.TXT", {"inst/", "inst/A.TXT"}},
        {{"-j"}, "inst\n", "INST\\A.TXT", {"INST/", "INST/A.TXT"}},  // without long names typed names are upper-cased
        {{}, " \t sub dir \t\n", "sub dir\\A.TXT", {"sub dir/", "sub dir/A.TXT"}},
        {{}, "deep\\er\\\r\n", "deep\\er\\A.TXT", {"deep/", "deep/er/", "deep/er/A.TXT"}},  // no second backslash
        {{}, "slash/\n", "slash/\\A.TXT", {"slash/", "slash/A.TXT"}},  // a slash at the end does not count
        {{}, "   \n", "", {"A.TXT"}},
        {{}, "\n", "", {"A.TXT"}},
    };
    for (const Case& c : cases) {
        SfxRunner sfx(archive_of({stored("A.TXT", "a")}));
        std::vector<std::string> args = {"-b", "-y", "-i"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        test::RunResult r = answer(sfx, args, c.typed);
        // The member name is padded to 12 columns before the space and "to": A.TXT has 5
        // characters, so 8 spaces follow it. Without an install directory there is neither padding
        // nor target.
        const std::string line = c.target.empty() ? "Extracting A.TXT, OK   \n" : "Extracting A.TXT        to " + c.target + ", OK   \n";
        EXPECT_EQ(r.exit_code, 0) << c.typed;
        EXPECT_EQ(r.out, heading(sfx, "") + kEnter + line + "     1 file(s)\n") << c.typed;
        EXPECT_EQ(sfx.list(), c.files) << c.typed;
    }
}

TEST(Installer, DriveAnswerIsTheRootOfThatDrive) {
    // Switch F: the target is formed and looked for, but nothing is written.
    const std::string name = "QOV-NOT-THERE-" + std::to_string(::getpid()) + ".TXT";
    SfxRunner sfx(archive_of({stored(name, "a")}));
    test::RunResult r = answer(sfx, {"-b", "-y", "-i", "-f"}, "x:\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") + kEnter + "x:\\" + name + " does not exist, Skipped " + name + "\n     0 file(s)\n");
    EXPECT_FALSE(fs::exists(fs::path("/") / name));
}

// The offered directory is used as it was given: given/ gets no backslash, unlike a typed name
// ending in a slash. With W, switch M keeps the question about creating directories out of the
// dialogue.
TEST(Installer, GivenDirectoryIsOfferedFirst) {
    SfxRunner sfx(archive_of({stored("A.TXT", "a")}));
    test::RunResult keep = answer(sfx, {"-b", "-w", "-m", "-i", "given/"}, "yes\n");
    EXPECT_EQ(keep.exit_code, 0);
    EXPECT_EQ(keep.out, heading(sfx, "") + "\nOK to install to directory given/ ? " +
                            "Extracting A.TXT        to given/A.TXT, OK   \n     1 file(s)\n");
    // The first line refuses the offer, the second answers the question that follows. The file
    // goes to a new directory, so no overwrite question comes between.
    test::RunResult other = answer(sfx, {"-b", "-w", "-m", "-i", "given/"}, "no\nother\n");
    EXPECT_EQ(other.exit_code, 0);
    EXPECT_EQ(other.out, heading(sfx, "") + "\nOK to install to directory given/ ? " + kEnter +
                             "Extracting A.TXT        to other\\A.TXT, OK   \n     1 file(s)\n");
    EXPECT_EQ(sfx.list(), (std::vector<std::string>{"given/", "given/A.TXT", "other/", "other/A.TXT"}));
    // The dialogue is held in list mode too.
    test::RunResult list = answer(sfx, {"-b", "-l"}, "x\n");
    EXPECT_EQ(list.exit_code, 0);
    // Just the beginning is compared, up to the end of the prompt; the listing itself is not the
    // subject here.
    EXPECT_EQ(list.out.substr(0, heading(sfx, "").size() + std::strlen(kEnter)), heading(sfx, "") + kEnter);
}

// The order of the members sets where each question falls: A.TXT goes out unasked, SUB\C.TXT needs
// a directory, and B.TXT meets an existing file. The switches of a case silence the questions
// before the one it wants.
TEST(Installer, QuitOrClosedInputAtEveryQuestionDeletesNothing) {
    struct Case {
        const char* question;
        std::vector<std::string> args;
        bool yes_no;          // a Yes/No/Quit question; else only a closed input quits
        std::string printed;  // output behind the heading, up to and including the question
    } cases[] = {
        {"continue", {"-i"}, true, kContinue},
        {"install directory offered", {"-i", "-w", "-b", "given/"}, true, "\nOK to install to directory given/ ? "},
        {"install directory typed", {"-i", "-w", "-b"}, false, kEnter},
        {"directory", {"-i", "-w"}, true, "Extracting A.TXT, OK   \nSUB\\C.TXT, Create this directory? "},
        {"overwrite", {"-i", "-w", "-m"}, true,
         "Extracting A.TXT, OK   \nExtracting SUB\\C.TXT, OK   \nB.TXT        is same or newer, Overwrite? "},
        {"final command", {"-i", "-w", "-m", "-o", "-!touch ran"}, true,
         "Extracting A.TXT, OK   \nExtracting SUB\\C.TXT, OK   \nExtracting B.TXT, OK   \n     3 file(s)\n"
         "\nOK to execute the command \"touch ran\"? "},
    };
    // Quit is taken in either case, shortened, after leading blanks and without a line end. The
    // typed directory gets just the closed input, since text there is a name. That makes 5 * 4 + 1
    // = 21 runs.
    const std::vector<std::string> quits = {"q\n", "QUIT\n", "  qu", ""};
    const std::vector<std::string> closed = {""};
    for (const Case& c : cases) {
        for (const std::string& quit : c.yes_no ? quits : closed) {
            SfxRunner sfx(archive_of({stored("A.TXT", "a"), stored("SUB\\C.TXT", "c"), stored("B.TXT", "new")}));
            // This file gives the overwrite question its occasion and is the one entry in before.
            pack::write_file(sfx.dir() / "B.TXT", std::vector<uint8_t>{'o', 'l', 'd'});
            const std::vector<std::string> before = sfx.list();
            test::RunResult r = answer(sfx, c.args, quit);
            const std::string what = std::string(c.question) + " answered \"" + quit + "\"";
            EXPECT_EQ(r.exit_code, 1) << what;
            EXPECT_EQ(r.out, heading(sfx, "") + c.printed) << what;
            // Just the final command's case has -o and gets past B.TXT, so there the new contents
            // are right; in the others the run stops earlier. The std::string makes this a
            // comparison of text and not of pointers.
            EXPECT_EQ(sfx.read("B.TXT"), c.question == std::string("final command") ? "new" : "old") << what;
            EXPECT_FALSE(sfx.exists("ran")) << what;
            // What was extracted before the question stays; nothing else appears.
            for (const std::string& kept : before) EXPECT_TRUE(sfx.exists(kept)) << what << " " << kept;
            // The expected output decides which check applies: once A.TXT was announced it must be
            // complete, otherwise the tree must be exactly as before.
            if (c.printed.find("Extracting A.TXT") != std::string::npos) EXPECT_EQ(sfx.read("A.TXT"), "a") << what;
            else EXPECT_EQ(sfx.list(), before) << what;
        }
    }
}

// An open takes the lowest free descriptor, so with standard input closed the archive could become
// descriptor 0 and be read as the user's answers.
TEST(Installer, ClosedStandardInputIsNotTheArchive) {
    // Were the archive to take the place of standard input, this member would answer
    // every question with Yes.
    std::string yes;
    for (int i = 0; i < 20000; ++i) yes += "y\n";
    SfxRunner sfx(archive_of({stored("YES.TXT", yes), stored("A.TXT", "a")}));
    test::RunOptions o;
    o.stdin_mode = test::Stdin::Closed;
    test::RunResult r = sfx.run({"-i"}, o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "") + kContinue);
    EXPECT_EQ(sfx.list(), std::vector<std::string>{});
    // Y gets this run past extraction to the final question, which is asked all the same. It must
    // find closed input there too, after the archive has been read.
    test::RunResult command = sfx.run({"-i", "-y", "-!touch ran"}, o);
    EXPECT_EQ(command.exit_code, 1);
    EXPECT_EQ(command.out, heading(sfx, "") + "Extracting YES.TXT, OK   \nExtracting A.TXT, OK   \n     2 file(s)\n" +
                               "\nOK to execute the command \"touch ran\"? ");
    EXPECT_FALSE(sfx.exists("ran"));
}

// Y does not answer the final question. No to it is a normal end with exit code 0, whereas Quit
// gives 1. The second run overwrites A.TXT from the first without asking.
TEST(FinalCommand, AskedAndRunInTheInstallDirectory) {
    SfxRunner sfx(archive_of({stored("A.TXT", "a")}));
    const std::string question = "\nOK to execute the command \"pwd > where.txt\"? ";
    const std::string extracted = "Extracting A.TXT        to inst\\A.TXT, OK   \n     1 file(s)\n";
    test::RunResult no = answer(sfx, {"-y", "-i", "inst\\", "-!pwd > where.txt"}, "n\n");
    EXPECT_EQ(no.exit_code, 0);
    EXPECT_EQ(no.out, heading(sfx, "") + extracted + question);
    EXPECT_FALSE(sfx.exists("inst/where.txt"));

    test::RunResult yes = answer(sfx, {"-y", "-i", "inst\\", "-!pwd > where.txt"}, "y\n");
    EXPECT_EQ(yes.exit_code, 0);
    EXPECT_EQ(yes.out, heading(sfx, "") + extracted + question);
    // The relative where.txt lands in inst because the shell starts there. The path is made
    // canonical in case the temporary directory is reached through a link.
    EXPECT_EQ(sfx.read("inst/where.txt"), fs::canonical(sfx.dir() / "inst").string() + "\n");
    EXPECT_EQ(sfx.list(), (std::vector<std::string>{"inst/", "inst/A.TXT", "inst/where.txt"}));
}

// A path cut to 511 characters would be 255 times "x/" and one more "x", a real directory 256
// levels down. The change to it would succeed, and the command would run in the wrong place
// unnoticed.
TEST(FinalCommand, InstallDirectoryTooLongToChangeToIsNotCut) {
    // 600 characters; the first 511 of them name a directory that exists.
    std::string target;
    for (int i = 0; i < 300; ++i) target += "x/";
    SfxRunner sfx(archive_of({}));
    // The whole path exists, so a missing directory cannot be why the change fails.
    fs::create_directories(sfx.dir() / target);
    test::RunResult r = answer(sfx, {"-y", target, "-!pwd > where.txt"}, "y\n");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") + "     0 file(s)\n\nOK to execute the command \"pwd > where.txt\"? ");
    // The change of directory failed, so the command ran where the run was started.
    EXPECT_TRUE(sfx.exists("where.txt"));
    // A failed change of directory neither stops the command nor alters the exit code; the
    // contents confirm where it ran.
    EXPECT_EQ(sfx.read("where.txt"), fs::canonical(sfx.dir()).string() + "\n");
}

TEST(FinalCommand, RunsInTheCurrentDirectoryWithoutInstallDirectoryAndItsOutputFollowsTheQuestion) {
    // The header announces an envelope: nothing verifies it, so the command is still asked about.
    pack::MainSpec m = main_header();
    m.flags = 0x40;
    pack::ArchiveBuilder b;
    b.main(m).member(stored("A.TXT", "a")).end();
    SfxRunner sfx(b.bytes());
    test::RunResult r = answer(sfx, {"-y", "-i", "-!echo ran here; pwd > where.txt"}, "yes\n");
    EXPECT_EQ(r.exit_code, 0);
    // The command writes to the same output as the run, so the question has to be flushed before
    // the command starts; left in a buffer, it would come out after "ran here".
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting A.TXT, OK   \n     1 file(s)\n" +
                         "\nOK to execute the command \"echo ran here; pwd > where.txt\"? ran here\n");
    EXPECT_EQ(sfx.read("where.txt"), fs::canonical(sfx.dir()).string() + "\n");
}

}  // namespace
}  // namespace qov::e2e
