// The Windows installer under Wine, on installers made by the Linux packer with the
// Windows stub and on archives built member by member: listing, testing, extraction
// with the overwrite rules and directories, attributes, time stamps by the daylight
// saving of their own date, the dialogues on piped input, the final command through
// the command interpreter, a damaged archive and stub, hostile paths with the Windows
// name rules, long and non-ASCII names, and a signed installer. Every line it prints
// ends in CR LF.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "e2e/e2e_support.h"
#include "format/archive_layout.h"
#include "format/dos_time.h"
#include "pack/archive_writer.h"
#include "support/synthetic_images.h"
#include "wine/wine_support.h"

namespace qov::wine {
namespace {

using Bytes = std::vector<uint8_t>;
using e2e::archive_of;
using e2e::stored;
using test::RunOptions;
using test::RunResult;

// The count is right-aligned in six columns, and the wording stays "file(s)" for one file.
const std::string kTotals1 = "     1 file(s)\r\n";

// The assertion is fatal to this helper alone: a failed write marks the test as failed, but the
// calling test runs on.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    ASSERT_TRUE(pack::write_file(path, Bytes(text.begin(), text.end())));
}

// A run whose output has a lone line feed has not been through text mode.
void expect_crlf_only(const std::string& out) {
    // Stops at the first bare line feed, since ASSERT_TRUE returns from the helper. The k > 0 test
    // comes first so that a line feed at the very start is reported without reading before the
    // string.
    for (size_t k = 0; k < out.size(); ++k)
        if (out[k] == '\n') {
            ASSERT_TRUE(k > 0 && out[k - 1] == '\r') << "a bare line feed at " << k << " in\n" << out;
        }
}

TEST(Wine, AnInstallerPackedOnLinuxListsTestsAndExtractsItsTree) {
    test::TempDir source;
    write_text(source.path() / "app" / "README.TXT", "read me\n");
    // The long run of one letter packs well, and the different ending shows whether the last bytes
    // survive the round trip.
    write_text(source.path() / "app" / "bin" / "TOOL.DAT", std::string(100000, 'q') + "tail");
    fs::create_directories(source.path() / "app" / "empty");
    e2e::set_times(source.path() / "app" / "README.TXT", 1600000000);  // even seconds: DOS time keeps them

    test::TempDir work;
    const fs::path installer = work.path() / "setup.exe";
    RunOptions pack;
    pack.args = {"--stub", QOVSFX_EXE, "-q", "-c", "Packed on Linux", "-o", installer.string(), "app"};
    pack.cwd = source.path();
    RunResult packed = test::run_process(QOVPACK_PATH, pack);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;

    RunOptions here;
    here.cwd = work.path();
    here.args = {"-l"};
    RunResult listed = run_windows(installer, here);
    EXPECT_EQ(listed.exit_code, 0);
    expect_crlf_only(listed.out);
    EXPECT_NE(listed.out.find("Packed on Linux\r\n"), std::string::npos) << listed.out;
    // Directories count as members here: app, README.TXT, bin, TOOL.DAT and empty make five, the
    // same five entries the extracted tree must show.
    EXPECT_NE(listed.out.find("\r\n     5 files "), std::string::npos) << listed.out;

    here.args = {"-t"};
    RunResult tested = run_windows(installer, here);
    EXPECT_EQ(tested.exit_code, 0);
    EXPECT_NE(tested.out.find("Testing app\\bin\\TOOL.DAT,"), std::string::npos) << tested.out;
    EXPECT_EQ(tested.out.find("error"), std::string::npos) << tested.out;

    fs::create_directory(work.path() / "out");
    // The trailing backslash marks the argument as the directory to extract into. A bare name such
    // as SUMMER.TXT, in a later test, picks a member instead.
    here.args = {"-y", "out\\"};
    RunResult extracted = run_windows(installer, here);
    EXPECT_EQ(extracted.exit_code, 0) << extracted.out << extracted.err;
    expect_crlf_only(extracted.out);
    EXPECT_EQ(test::list_tree(work.path() / "out"),
              (std::vector<std::string>{"app/", "app/README.TXT", "app/bin/", "app/bin/TOOL.DAT", "app/empty/"}));
    EXPECT_EQ(test::read_text(work.path() / "out/app/bin/TOOL.DAT"), std::string(100000, 'q') + "tail");
    EXPECT_EQ(e2e::mtime_of(work.path() / "out/app/README.TXT"), 1600000000);
}

// The Unix record of an installer packed on Linux: its exact times apply (in the 100 ns
// steps of Windows), its modes have no form, and a link member is skipped.
TEST(Wine, TheUnixRecordsTimesApplyItsLinksAreSkipped) {
    test::TempDir work;
    write_text(work.path() / "app" / "EXACT.TXT", "exact");
    fs::permissions(work.path() / "app" / "EXACT.TXT", fs::perms(0600));
    // Both entries are needed because utimensat takes the access time first and the modification
    // time second; the second is the one compared after extraction.
    const struct timespec exact[2] = {{1600000000, 123456789}, {1600000000, 123456789}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (work.path() / "app" / "EXACT.TXT").c_str(), exact, 0), 0);
    fs::create_symlink("EXACT.TXT", work.path() / "app" / "LINK");
    RunOptions pack;
    pack.args = {"--stub", QOVSFX_EXE, "-q", "-o", "setup.exe", "app"};
    pack.cwd = work.path();
    RunResult packed = test::run_process(QOVPACK_PATH, pack);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;

    fs::create_directories(work.path() / "out");
    RunOptions here;
    here.cwd = work.path();
    here.args = {"-y", "-i", "out\\"};
    RunResult r = run_windows(work.path() / "setup.exe", here);
    // A skipped link is not counted as an error, so the exit code stays 0, unlike the refused
    // paths further down, which give 1.
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Symbolic link not made on this system, Skipped app\\LINK\r\n"), std::string::npos) << r.out;
    EXPECT_EQ(test::list_tree(work.path() / "out"), (std::vector<std::string>{"app/", "app/EXACT.TXT"}));
    struct stat st;
    ASSERT_EQ(::stat((work.path() / "out/app/EXACT.TXT").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtim.tv_sec, 1600000000);
    // 123456789 ns holds 1234567 whole steps of 100 ns, so the last two digits are cut off and
    // 123456700 remains.
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456700);
}

// Compares the complete output, so any change in column widths, rules or totals shows up. The
// member is stored, hence 3 bytes in both size columns and a ratio of 1.000, and 352441C2 is the
// CRC-32 of "abc".
TEST(Wine, ListingIsTheInstallersTextInCrLf) {
    WineInstaller sfx(archive_of({stored("A.TXT", "abc")}, "Hello\n"));
    RunResult r = sfx.run({"-l"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, sfx.heading("Hello\n") +
                         crlf("Filename       Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
                              "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n"
                              "A.TXT                 3          3 1.000 99-12-31 23:59:58 352441C2 A--W B 0 \n"
                              "------------ ---------- ---------- -----\n"
                              "     1 files          3          3 1.000\n"));
}

// Each row: the switches, whether A.TXT exists (older or newer than the member), the
// piped answers, what is printed for the member, and whether it was written.
TEST(Wine, TheOverwriteRulesAndTheQuestionOnPipedInput) {
    // The seconds are even because a DOS time stamp counts in steps of two seconds.
    const uint32_t stamp = pack::dos_timestamp(2001, 2, 3, 4, 6, 8);
    enum Target { kMissing, kOlder, kNewer };
    // The rows share one installer and differ in switches, target and answers. An answer that is
    // not understood, such as "maybe", brings the longer question and a second read. Piped answers
    // are not echoed, so the text that follows a question stands on the same line. Names are
    // padded to 12 columns before the message.
    struct Row {
        std::vector<std::string> switches;
        Target target;
        std::string input;
        std::string printed;
        bool written;
    } rows[] = {
        {{}, kMissing, "", "Extracting A.TXT, OK   \r\n", true},
        {{"-f"}, kMissing, "", "A.TXT        does not exist, Skipped A.TXT\r\n", false},
        {{"-n"}, kOlder, "", "A.TXT        exists, Skipped A.TXT\r\n", false},
        {{}, kOlder, "y\r\n", "A.TXT        exists, Overwrite? Extracting A.TXT, OK   \r\n", true},
        {{}, kOlder, "no\n", "A.TXT        exists, Overwrite? Skipped A.TXT\r\n", false},
        {{}, kNewer, "maybe\ny\n", "A.TXT        is same or newer, Overwrite? Yes, No, or Quit? Extracting A.TXT, OK   \r\n",
         true},
        {{"-u"}, kNewer, "", "A.TXT        is same or newer, Skipped A.TXT\r\n", false},
        {{"-u", "-o"}, kOlder, "", "Extracting A.TXT, OK   \r\n", true},
        {{"-o"}, kNewer, "", "Extracting A.TXT, OK   \r\n", true},
    };
    pack::MemberSpec member = stored("A.TXT", "new");
    member.timestamp = stamp;
    WineInstaller sfx(archive_of({member}));
    for (const Row& row : rows) {
        const std::string what = testing::PrintToString(row.switches) + " target " + std::to_string(row.target);
        std::error_code ec;
        // Each row starts without the file left by the row before; the error code overload keeps a
        // missing file from throwing.
        fs::remove(sfx.dir() / "A.TXT", ec);
        if (row.target != kMissing) {
            write_text(sfx.dir() / "A.TXT", "old");
            // A full day to either side puts the target clearly before or after the member's
            // stamp, far beyond the two-second step of DOS time.
            e2e::set_times(sfx.dir() / "A.TXT", e2e::utc_seconds(stamp) + (row.target == kOlder ? -86400 : 86400));
        }
        // With -w the expected text has no "Continue extraction?", which the dialogue test below
        // gets from -i alone. The piped input is therefore left for the overwrite question.
        std::vector<std::string> args = {"-w", "-i"};
        args.insert(args.end(), row.switches.begin(), row.switches.end());
        RunOptions o;
        o.env = {{"TZ", "UTC"}};  // (Wine takes a while to make out "UTC0")
        o.input = row.input;
        RunResult r = sfx.run(args, o);
        // Skipping a file because of a rule or a "no" is a normal outcome, so every row expects
        // exit code 0.
        EXPECT_EQ(r.exit_code, 0) << what;
        EXPECT_EQ(r.out, sfx.heading("") + row.printed + (row.written ? kTotals1 : "     0 file(s)\r\n")) << what;
        // Three outcomes: the member's text if written, an empty string if there was no file and
        // none was made, and otherwise the old text untouched.
        EXPECT_EQ(test::read_text(sfx.dir() / "A.TXT"),
                  row.written ? "new" : row.target == kMissing ? "" : "old") << what;
    }
}

// The member lies in a directory that does not exist, so there are two questions: whether to
// start, then whether to create D\SUB. Refusing the directory makes the open fail, which counts as
// an error and gives exit code 1. Quitting and running out of input end alike, with exit code 1
// and nothing printed after the first question.
TEST(Wine, TheDialoguesBeforeAndDuringExtractionOnPipedInput) {
    WineInstaller sfx(archive_of({stored("D\\SUB\\F.TXT", "f")}));
    struct Case {
        const char* what;
        std::string input;
        int exit_code;
        std::string printed;
        bool written;
    } cases[] = {
        {"yes, then yes", "y\ny\n", 0,
         "\r\nContinue extraction? D\\SUB\\F.TXT, Create this directory? Extracting D\\SUB\\F.TXT, OK   \r\n" + kTotals1,
         true},
        {"no to the directory", "y\nn\n", 1,
         "\r\nContinue extraction? D\\SUB\\F.TXT, Create this directory? Can't open D\\SUB\\F.TXT\r\n"
         "Skipped D\\SUB\\F.TXT\r\n     0 file(s)\r\n\r\nFound     1 error(s)!\r\n",
         false},
        {"quit at once", "q\n", 1, "\r\nContinue extraction? ", false},
        {"input that ends", "", 1, "\r\nContinue extraction? ", false},
    };
    for (const Case& c : cases) {
        std::error_code ec;
        // The first case creates D\SUB. Left in place, it would keep the directory question from
        // being asked in the next case.
        fs::remove_all(sfx.dir() / "D", ec);
        RunOptions o;
        o.input = c.input;
        RunResult r = sfx.run({"-i"}, o);
        EXPECT_EQ(r.exit_code, c.exit_code) << c.what;
        EXPECT_EQ(r.out, sfx.heading("") + c.printed) << c.what;
        EXPECT_EQ(fs::exists(sfx.dir() / "D/SUB/F.TXT"), c.written) << c.what;
    }
}

TEST(Wine, AttributesAsStoredAndTimeStampsByTheDaylightSavingOfTheirOwnDate) {
    // Winter and summer carry the same clock time, 12:00, in different halves of the year. An
    // installer that applied one offset to both would get one of them wrong by an hour.
    pack::MemberSpec winter = stored("WINTER.TXT", "w");
    winter.timestamp = pack::dos_timestamp(2021, 1, 15, 12, 0, 0);
    pack::MemberSpec summer = stored("SUMMER.TXT", "s");
    summer.timestamp = pack::dos_timestamp(2021, 7, 15, 12, 0, 0);
    summer.file_mode = kAttrReadOnly | kAttrArchive;
    pack::MemberSpec unix_made = stored("UNIX.TXT", "u");
    unix_made.host_os = 2;
    unix_made.file_mode = kAttrReadOnly;  // another host's bits are not applied
    WineInstaller sfx(archive_of({winter, summer, unix_made}));
    RunOptions o;
    o.env = {{"TZ", "Europe/Berlin"}};
    RunResult r = sfx.run({"-y", "-i"}, o);
    ASSERT_EQ(r.exit_code, 0) << r.out;
    // Berlin keeps UTC+1 in January and UTC+2 in July, whatever today's offset.
    EXPECT_EQ(e2e::mtime_of(sfx.dir() / "WINTER.TXT"), e2e::utc_seconds(pack::dos_timestamp(2021, 1, 15, 11, 0, 0)));
    // 12:00 in Berlin in July is 10:00 UTC; the January member above comes out at 11:00 UTC.
    EXPECT_EQ(e2e::mtime_of(sfx.dir() / "SUMMER.TXT"), e2e::utc_seconds(pack::dos_timestamp(2021, 7, 15, 10, 0, 0)));
    // The read-only attribute must clear the write bit for owner, group and others alike. The
    // other two files are checked for the owner's bit, which they keep.
    EXPECT_EQ(e2e::permission_bits(sfx.dir() / "SUMMER.TXT") & 0222, 0u);
    EXPECT_NE(e2e::permission_bits(sfx.dir() / "WINTER.TXT") & 0200, 0u);
    EXPECT_NE(e2e::permission_bits(sfx.dir() / "UNIX.TXT") & 0200, 0u);

    // A file already there that may not be written is not replaced.
    RunResult again = sfx.run({"-y", "-i", "SUMMER.TXT"}, o);
    // The -y switch agrees to the overwrite but does not lift the read-only attribute from the
    // first run. The open fails, and that is counted as an error.
    EXPECT_EQ(again.exit_code, 1);
    EXPECT_NE(again.out.find("Can't open SUMMER.TXT\r\nSkipped SUMMER.TXT\r\n"), std::string::npos) << again.out;
}

// Conversion depends on the member's type. README.TXT is marked as text, so each line feed gains a
// carriage return and 8 bytes become 10. DATA.BIN keeps the type that stored gives it, and its
// line feed must come out unchanged.
TEST(Wine, TextMembersAreWrittenWithCrLfLineEnds) {
    pack::MemberSpec text = stored("README.TXT", "one\ntwo\n");
    text.file_type = kTypeText;
    WineInstaller sfx(archive_of({text, stored("DATA.BIN", "a\nb")}));
    RunResult r = sfx.run({"-y", "-i"});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(test::read_text(sfx.dir() / "README.TXT"), "one\r\ntwo\r\n");
    EXPECT_EQ(test::read_text(sfx.dir() / "DATA.BIN"), "a\nb");
}

TEST(Wine, TheFinalCommandRunsThroughTheCommandInterpreterInTheInstallDirectory) {
    WineInstaller sfx(archive_of({stored("A.TXT", "a")}));
    fs::create_directory(sfx.dir() / "target");
    RunOptions o;
    // The -y switch does not answer the question about the command, so the answer has to come from
    // the input.
    o.input = "y\n";
    // Everything behind -! is the command. Both echo and the redirection need a command
    // interpreter, and the relative marker.txt shows which directory it ran in.
    RunResult r = sfx.run({"-y", "-i", "-!echo>marker.txt", "target\\"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("\r\nOK to execute the command \"echo>marker.txt\"? "), std::string::npos) << r.out;
    EXPECT_TRUE(fs::exists(sfx.dir() / "target/marker.txt"));
    EXPECT_TRUE(fs::exists(sfx.dir() / "target/A.TXT"));

    // Declined: nothing runs.
    fs::remove(sfx.dir() / "target/marker.txt");
    o.input = "n\n";
    // A.TXT is already in place from the first run, so this one passes -o as well.
    r = sfx.run({"-y", "-o", "-i", "-!echo>marker.txt", "target\\"}, o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_FALSE(fs::exists(sfx.dir() / "target/marker.txt"));
}

// Both the installer's name and the member's name contain a blank, so a value passed without
// proper quoting would arrive as two bracketed arguments in the log.
TEST(Wine, TheDisplayProgramIsFoundAlongPathAndGetsEachValueAsOneArgument) {
    WineInstaller sfx(archive_of({stored("A B.TXT", "abc")}), "my setup.exe");
    test::TempDir bin;
    const Bytes recorder = *pack::read_file(QOV_RECORD_ARGUMENTS_EXE);
    ASSERT_TRUE(pack::write_file(bin.path() / "QOV$DISP.EXE", recorder));
    const fs::path log = bin.path() / "calls.log";
    RunOptions o;
    // WINEPATH puts the folder on the Windows search path. The recorder opens the log for
    // appending, so successive calls pile up in order, one line each.
    o.env = {{"WINEPATH", windows_path(bin.path())}, {"DISPLAY_LOG", log.string()}};
    RunResult r = sfx.run({"-d", "-y", "-i"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string self = "[QOV$DISP.EXE][" + windows_path(sfx.exe()) + "]";
    // Five calls are expected: one ending in [+], three ending in [E] for the member and one
    // ending in [-]. In the [E] calls the two values after the size add up to the 3 bytes: 0 and
    // 3, then 3 and 0 twice.
    EXPECT_EQ(test::read_text(log), self + "[+][0][0][0][+]\n" + self + "[A B.TXT][3][0][3][E]\n" + self +
                                        "[A B.TXT][3][3][0][E]\n" + self + "[A B.TXT][3][3][0][E]\n" + self +
                                        "[A B.TXT][3][0][0][-]\n");

    // One in the current directory, which the run fills, is never taken.
    fs::remove(log);
    ASSERT_TRUE(pack::write_file(sfx.dir() / "QOV$DISP.EXE", recorder));
    // Replaces the whole environment list, so WINEPATH is gone and the copy beside the installer
    // is the one left to find. The run still succeeds without a display program.
    o.env = {{"DISPLAY_LOG", log.string()}};
    r = sfx.run({"-d", "-y", "-o", "-i"}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(fs::exists(log));
}

TEST(Wine, ADamagedMemberOrStubIsReported) {
    Bytes archive = archive_of({stored("A.TXT", "abcdef"), stored("B.TXT", "b")});
    Bytes file = pack::join_sfx(windows_stub(), archive);
    // The member is stored uncompressed, so its text can be found in the file. Searching from the
    // end reaches the archive, which follows the stub, before any similar bytes in the stub.
    const size_t at = std::string(file.begin(), file.end()).rfind("abcdef");  // A.TXT's stored data
    ASSERT_NE(at, std::string::npos);
    Bytes damaged = file;
    // Turns the "c" into "C": one bit differs and the length stays the same, so the damage has to
    // be noticed from the content.
    damaged[at + 2] ^= 0x20;
    WineInstaller bad_member = WineInstaller::from_file(damaged);
    RunResult r = bad_member.run({"-t", "-i"});
    EXPECT_EQ(r.exit_code, 1);
    // Testing goes on after the damaged member. B.TXT is still checked, both members are counted,
    // and the single error sets the exit code.
    EXPECT_EQ(r.out, bad_member.heading("") +
                         crlf("Testing A.TXT, Data error!\nTesting B.TXT, OK   \n     2 file(s)\n\nFound     1 error(s)!\n"));

    Bytes bad_stub_file = file;
    // Offset 0x400 lies in the stub, so the archive behind it stays intact and the image check is
    // what must object.
    bad_stub_file[0x400] ^= 1;
    WineInstaller bad_stub = WineInstaller::from_file(bad_stub_file);
    r = bad_stub.run({"-t"});
    EXPECT_EQ(r.exit_code, 1);
    // The run stops before the archive's heading, hence opening() and not heading().
    EXPECT_EQ(r.out, bad_stub.opening() + crlf("\nDamaged self-extractor. Could be virus damage.\n"));
    // With -s the same damaged stub gets through to the archive, whose members are sound.
    r = bad_stub.run({"-t", "-s", "-i"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST(Wine, HostilePathsAndNamesWindowsGivesAnotherMeaningAreRefused) {
    const std::string refused = "Path outside target directory, Skipped ";
    // An empty file list stands for a refusal. A drive or a leading backslash is dropped and the
    // rest extracted below the current directory, so C:\D.TXT becomes D.TXT. Device names are
    // refused in lower case, with an extension and inside a directory, while CONSOLE.TXT merely
    // begins like one and passes. Windows strips a trailing dot or blank from a name and takes a
    // colon as the start of a stream name, so those would not land under the name given.
    struct Case {
        std::string name;
        std::string printed;
        std::vector<std::string> files;  // below work/
    } cases[] = {
        {"..\\x", refused + "..\\x\r\n", {}},
        {"C:\\D.TXT", "Extracting C:\\D.TXT     to D.TXT, OK   \r\n", {"D.TXT"}},
        {"\\ROOT.TXT", "Extracting \\ROOT.TXT    to ROOT.TXT, OK   \r\n", {"ROOT.TXT"}},
        {"CON", refused + "CON\r\n", {}},
        {"sub\\nul.txt", refused + "sub\\nul.txt\r\n", {}},
        {"LPT1.DOC", refused + "LPT1.DOC\r\n", {}},
        {"dot.", refused + "dot.\r\n", {}},
        {"blank ", refused + "blank \r\n", {}},
        {"file.txt:stream", refused + "file.txt:stream\r\n", {}},
        {"CONSOLE.TXT", "Extracting CONSOLE.TXT, OK   \r\n", {"CONSOLE.TXT"}},
    };
    for (const Case& c : cases) {
        WineInstaller sfx(archive_of({stored(c.name, "h")}));
        // A fresh directory of its own keeps the installer out of the listing, which then shows
        // just what the run extracted.
        fs::create_directory(sfx.dir() / "work");
        RunOptions o;
        o.cwd = sfx.dir() / "work";
        RunResult r = sfx.run({"-y", "-i"}, o);
        // A refusal counts as one error and no file, so the totals and the exit code follow from
        // this flag.
        const bool refusal = c.files.empty();
        EXPECT_EQ(r.exit_code, refusal ? 1 : 0) << c.name;
        EXPECT_EQ(r.out, sfx.heading("") + c.printed +
                             (refusal ? "     0 file(s)\r\n\r\nFound     1 error(s)!\r\n" : kTotals1))
            << c.name;
        EXPECT_EQ(test::list_tree(sfx.dir() / "work"), c.files) << c.name;
    }
}

// The test runs on drive Z: (the root of this system); the install directory names a
// folder on drive C: (the prefix's own): were the drive dropped, the file would land
// in the root directory of Z:.
TEST(Wine, TheDriveOfATypedInstallDirectoryIsThatDrive) {
    WineInstaller sfx(archive_of({stored("D:\\SUB\\A.TXT", "a")}));
    // The Wine prefix is shared and outlives the test, so the process id keeps runs at the same
    // time out of each other's folder.
    const std::string folder = "qov-drive-" + std::to_string(::getpid());
    const fs::path on_c = fs::path(QOV_WINE_PREFIX) / "drive_c" / folder;
    fs::create_directories(on_c);
    const std::string target = "C:\\" + folder + "\\";
    RunResult r = sfx.run({"-y", "-i", target});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The member's own drive D: is dropped and the typed C: takes its place, while the SUB
    // directory is kept.
    EXPECT_EQ(r.out, sfx.heading("") + "Extracting D:\\SUB\\A.TXT to " + target + "SUB\\A.TXT, OK   \r\n" + kTotals1);
    EXPECT_EQ(test::read_text(on_c / "SUB/A.TXT"), "a");
    std::error_code ec;
    // remove_all returns how many entries it deleted, 0 if there was nothing. A positive count
    // means the folder was made in the root of Z:, and the same call clears it away.
    if (fs::remove_all(fs::path("/") / folder, ec) > 0) ADD_FAILURE() << "the drive was dropped";
    fs::remove_all(on_c, ec);
}

TEST(Wine, LongAndNonAsciiNamesReachTheFileSystem) {
    // 204 characters, far more than the 8.3 form holds but within the 255 a single name may
    // usually have.
    const std::string long_name = std::string(200, 'L') + ".txt";
    // The first name is valid UTF-8. In the second, 0x82 and 0x90 cannot stand alone in UTF-8;
    // they are é and É in code page 437, and the file must appear under those letters.
    WineInstaller sfx(archive_of({stored("caf\xC3\xA9\\\xE2\x82\xAC.txt", "utf-8"), stored("R\x82SUM\x90.DOC", "437"),
                                  stored(long_name, "long")}));
    RunResult r = sfx.run({"-y", "-i"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Wine keeps the system's names in UTF-8.
    EXPECT_EQ(test::read_text(sfx.dir() / "caf\xC3\xA9/\xE2\x82\xAC.txt"), "utf-8");
    EXPECT_EQ(test::read_text(sfx.dir() / "R\xC3\xA9SUM\xC3\x89.DOC"), "437");
    EXPECT_EQ(test::read_text(sfx.dir() / long_name), "long");
}

// Signing writes the directory count, the checksum and the security entry inside the stub. The
// image check has to accept that, although one flipped bit at 0x400 fails it in the damage test.
// Both orders are covered, signing after packing and packing with a signed stub.
TEST(Wine, ASignedInstallerStillPassesItsImageCheck) {
    const Bytes archive = archive_of({stored("A.TXT", "signed")});
    test::PeLayout layout;  // what the Windows stub's headers are, for the signing fields
    const Bytes& stub = windows_stub();
    layout.plus = true;
    // Reads the low 16 bits of the header offset from the stub itself, so the stub's PE header
    // must start below 65536. Of the layout, sign_pe uses just this and plus; the default sections
    // play no part.
    layout.new_header = static_cast<uint32_t>(stub[0x3C] | stub[0x3D] << 8);

    // Signed after packing: the certificate table behind the archive.
    Bytes installer = pack::join_sfx(stub, archive);
    // Adds up to 7 bytes of padding and then 5000 bytes of table, so the archive no longer ends
    // the file and must still be found.
    test::sign_pe(installer, layout, 5000, 7);
    WineInstaller after = WineInstaller::from_file(installer);
    RunResult r = after.run({"-t", "-i"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, after.heading("") + crlf("Testing A.TXT, OK   \n     1 file(s)\n"));

    // The stub signed, then packed by the Linux packer: the table is part of its image.
    test::TempDir work;
    Bytes signed_stub = stub;
    // Here the table is in place before the packer runs, so the archive comes after it and the
    // security entry points into the middle of the finished file.
    test::sign_pe(signed_stub, layout, 5000, 9);
    ASSERT_TRUE(pack::write_file(work.path() / "signed.exe", signed_stub));
    write_text(work.path() / "app" / "A.TXT", "signed too");
    RunOptions pack;
    pack.args = {"--stub", (work.path() / "signed.exe").string(), "-q", "-o", (work.path() / "setup.exe").string(), "app"};
    pack.cwd = work.path();
    RunResult packed = test::run_process(QOVPACK_PATH, pack);
    ASSERT_EQ(packed.exit_code, 0) << packed.err;
    RunOptions here;
    here.cwd = work.path();
    here.args = {"-t", "-i"};
    r = run_windows(work.path() / "setup.exe", here);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Testing app\\A.TXT, OK   \r\n"), std::string::npos) << r.out;
}

// The two packers get the same tree and the same options, and their output is compared byte for
// byte. Whatever the archive records from the file system must therefore be equal on both sides,
// which is why modes, times and time zone are all fixed first.
TEST(Wine, TheWindowsPackerWritesTheLinuxPackersBytesAndTheWindowsReaderReadsThem) {
    test::TempDir work;
    std::string text;
    // The number repeats every 977 lines, which gives the compressor matches at a distance as well
    // as within a line.
    for (int k = 0; k < 20000; ++k) text += "line " + std::to_string(k % 977) + " of the text\n";
    write_text(work.path() / "app" / "TEXT.TXT", text);
    write_text(work.path() / "app" / "sub" / "SMALL.TXT", "small");
    fs::create_directories(work.path() / "app" / "empty");
    // Both output directories lie beside app, not in it, so neither packer picks up an installer
    // as input.
    fs::create_directories(work.path() / "linux");
    fs::create_directories(work.path() / "windows");
    const std::vector<std::string> options = {"-q", "-9", "-c", "Same bytes", "-x", "*.log"};
    // Matches the -x pattern and must not be packed. It has to be written before the times are
    // set, because creating a file changes the modification time of app.
    write_text(work.path() / "app" / "skip.log", "left out");
    // What Windows gives the Unix record: the modes of the read-only bit (0666 for a
    // file that may be written, 0777 for a directory) and times in 100 ns steps.
    for (const char* file : {"app/TEXT.TXT", "app/sub/SMALL.TXT"}) {
        fs::permissions(work.path() / file, fs::perms(0666));
        e2e::set_times(work.path() / file, 1500000000);
    }
    for (const char* directory : {"app/sub", "app/empty", "app"}) {
        fs::permissions(work.path() / directory, fs::perms(0777));
        // Even seconds, as for the files, so DOS time holds them exactly.
        e2e::set_times(work.path() / directory, 1500000002);
    }

    RunOptions linux_pack;
    linux_pack.args = options;
    linux_pack.args.insert(linux_pack.args.end(), {"--stub", QOVSFX_EXE, "-o", "linux/setup.exe", "app"});
    linux_pack.cwd = work.path();
    // DOS time stamps are local time, so both packers need the same zone to write the same stamps.
    linux_pack.env = {{"TZ", "UTC"}};
    RunResult linux_packed = test::run_process(QOVPACK_PATH, linux_pack);
    ASSERT_EQ(linux_packed.exit_code, 0) << linux_packed.err;

    // The Windows packer finds the stub beside itself.
    RunOptions windows_pack;
    windows_pack.args = options;
    windows_pack.args.insert(windows_pack.args.end(), {"-o", "windows\\setup.exe", "app"});
    windows_pack.cwd = work.path();
    windows_pack.env = {{"TZ", "UTC"}};
    RunResult windows_packed = run_windows(QOVPACK_EXE, windows_pack);
    ASSERT_EQ(windows_packed.exit_code, 0) << windows_packed.err;
    EXPECT_EQ(test::read_text(work.path() / "windows/setup.exe"), test::read_text(work.path() / "linux/setup.exe"));

    RunOptions read;
    read.args = {(work.path() / "windows/setup.exe").string(), "-t", "-i"};
    read.cwd = work.path();
    RunResult r = run_windows(QOVX_EXE, read);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    expect_crlf_only(r.out);
    EXPECT_NE(r.out.find("Testing app\\TEXT.TXT, OK   \r\n"), std::string::npos) << r.out;
    // The five are app, TEXT.TXT, sub, SMALL.TXT and empty; a sixth would mean that skip.log had
    // been packed.
    EXPECT_NE(r.out.find("     5 file(s)\r\n"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace qov::wine
