// Every fatal end of a run that the archive or the command line can cause, with its exact
// output and exit code 1; and the help text, which exits 0.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;

// Expected in full both after a help request, with exit code 0, and after a bad letter, with exit
// code 1. The comparisons are exact, so column spacing and the final line feed count.
const char kUsageAndHelp[] =
    "Usage: QOVSFX [-command] [-switch(s)] [directory\\] [file(s)]\n"
    "\n"
    "Commands:\n"
    "e: Extract files                   v: Verbosely list contents\n"
    "l: List contents                   x: eXtract files with pathname (default)\n"
    "t: Test contents\n"
    "\n"
    "Switches:\n"
    "a: show ANSI comments              m: Make directories\n"
    "b: prompt for directory            n: only New files\n"
    "c: skip time stamp Check           o: Overwrite files\n"
    "d: display program option          p: match with Pathname\n"
    "f: Freshen existing files          s: skip virus/Security check\n"
    "g: unGarble with password          u: Update files\n"
    "i: no progress Indicator           w: skip extract prompt\n"
    "j: process Win95 archive           y: assume Yes on queries\n"
    "k: long extract messages           !: execute command option\n"
    "\n"
    "DO NOT contact us concerning the application that you are installing.\n";

TEST(Help, BannerUsageAndExitZeroWithoutOpeningTheArchive) {
    // The archive is garbage: help never looks at it.
    SfxRunner sfx(std::vector<uint8_t>(10, 0));
    // The last two cases show that help is found behind another switch, inside a group of letters,
    // and in either case: -lH holds the list command and the help letter in one argument.
    for (std::vector<std::string> args : {std::vector<std::string>{"-?"}, {"-y", "-h"}, {"-lH"}}) {
        test::RunResult r = sfx.run(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, banner() + kUsageAndHelp);
        EXPECT_EQ(r.err, "");
    }
}

// The help switch comes first, yet the later q decides the result, so the whole command line is
// checked before help is acted on. The garbage archive plays no part, as the output has no
// "Processing archive" line.
TEST(CommandLineErrors, BadLetterWinsOverHelpAndIsReportedUpperCased) {
    SfxRunner sfx(std::vector<uint8_t>(10, 0));
    test::RunResult r = sfx.run({"-?", "-lq"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner() + "Bad switch or command: Q\n\n" + kUsageAndHelp);
}

// The limit counts file specifications and not switches: -l plus F0 to F63 is 65 arguments and
// still passes, while one more name fails.
TEST(CommandLineErrors, SixtyFifthSpecificationIsTooMany) {
    SfxRunner sfx(archive_of({}));
    std::vector<std::string> args{"-l"};
    for (int i = 0; i < 64; ++i) args.push_back(std::string(1, 'F').append(std::to_string(i)));
    // An archive without members is enough here, since specifications that match nothing are no
    // error.
    EXPECT_EQ(sfx.run(args).exit_code, 0);
    args.push_back("ONE.MORE");
    test::RunResult r = sfx.run(args);
    EXPECT_EQ(r.exit_code, 1);
    // The text stops after the opening, with no archive date: the surplus argument is reported
    // before the main header is displayed.
    EXPECT_EQ(r.out, opening(sfx) + fatal("Too many arguments"));
}

// The archive comment starts with "))", so its first line is read as switches. That line ends at
// the line feed alone, which leaves the carriage return behind the l to be taken as a letter. In
// the expected text the \r is the reported letter and the two line feeds belong to the message.
TEST(CommandLineErrors, BuiltinCarriageReturnIsABadLetter) {
    SfxRunner sfx(archive_of({}, "))-l\r\nWelcome\n"));
    test::RunResult r = sfx.run();
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, banner() + "Bad switch or command: \r\n\n" + kUsageAndHelp);
}

// The password is missed only after the main header is read: the expected output already has the
// date and the archive comment, unlike the bad-letter errors, which print just the banner.
TEST(CommandLineErrors, PasswordSwitchWithoutPassword) {
    SfxRunner sfx(archive_of({stored("A", "a")}, "Hi\n"));
    test::RunResult r = sfx.run({"-l", "-g"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "Hi\n") + fatal("Password missing"));
}

// An archive whose one member header has a fault of the given kind.
std::vector<uint8_t> with_bad_member(void (*fault)(pack::MemberSpec&)) {
    // The sound member goes in front of the faulty one, so a test can tell a run that stops at the
    // bad header from one that never reached the members.
    pack::MemberSpec m = stored("BAD.TXT", "data");
    fault(m);
    return archive_of({stored("GOOD.TXT", "g"), m});
}

// The three faults are a wrong header checksum, a header size of 2601, and a member whose data of
// 4 bytes is declared as 100000. The last has a readable header but points past the end of the
// file, and so gets the read error even though -l expands nothing.
TEST(ArchiveErrors, DamagedHeadersEndTheRunAtTheHeader) {
    struct Case {
        const char* what;
        std::vector<uint8_t> archive;
        const char* message;
    } cases[] = {
        {"body crc", with_bad_member([](pack::MemberSpec& m) { m.faults.body_crc = 0x1234; }), "Header data error"},
        {"size 2601", with_bad_member([](pack::MemberSpec& m) { m.faults.header_size = 2601; }), "Bad archive header"},
        {"data past the end", archive_of({stored("GOOD.TXT", "g"), [] {
                                              pack::MemberSpec m = stored("BAD.TXT", "data");
                                              m.compressed_size = 100000;
                                              return m;
                                          }()}),
         "Can't read file!  Damaged file?"},
    };
    for (const Case& c : cases) {
        SfxRunner sfx(c.archive);
        test::RunResult r = sfx.run({"-l"});
        EXPECT_EQ(r.exit_code, 1) << c.what;
        const std::string tail = fatal(c.message);
        // This guards the substr below: on an output shorter than the expected tail, the unsigned
        // subtraction would wrap around and substr would throw.
        ASSERT_GE(r.out.size(), tail.size()) << c.what;
        EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail) << c.what << "\n" << r.out;
        EXPECT_NE(r.out.find("\nGOOD.TXT "), std::string::npos) << c.what;  // listed before the fault
    }
}

TEST(ArchiveErrors, WrongIdAndMissingEndMarker) {
    std::vector<uint8_t> archive = archive_of({stored("A.TXT", "a")});
    archive.resize(archive.size() - 4);  // no end marker
    SfxRunner cut(archive);
    // 33 is the length of the fatal text: 31 characters of message and a line feed on either side.
    // The 20 further down is the 18 characters of "Bad archive header" plus the same two.
    EXPECT_EQ(cut.run({"-l"}).out.substr(cut.run({"-l"}).out.size() - 33), fatal("Can't read file!  Damaged file?"));

    // Puts four bytes back where the end marker was, but with 0x61 for the 0x60 that starts a
    // header. The reader now finds data instead of the end of the file, so the error changes from
    // a read error to a bad header.
    archive.insert(archive.end(), {0x61, 0xEA, 0, 0});
    SfxRunner wrong_id(archive);
    test::RunResult r = wrong_id.run({"-t"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out.substr(r.out.size() - 20), fatal("Bad archive header"));
}

TEST(ArchiveErrors, EndMarkerInPlaceOfTheMainHeader) {
    // A size of 0 behind four zero bytes is a confirmed header: the main header read
    // then meets the end marker.
    SfxRunner sfx(std::vector<uint8_t>{0x60, 0xEA, 0, 0, 0, 0, 0, 0});
    test::RunResult r = sfx.run({"-l"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, opening(sfx) + fatal("Bad archive header"));
}

// Only the recorded image checksum is wrong and the archive itself is intact, so the second run,
// with -s, lists it and exits with 0.
TEST(ArchiveErrors, ImageCheck) {
    pack::SfxOptions wrong;
    wrong.image_crc = 0xBADC0DE;
    SfxRunner sfx(archive_of({stored("A.TXT", "a")}), wrong);
    test::RunResult r = sfx.run({"-l"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, opening(sfx) + fatal("Damaged self-extractor. Could be virus damage."));
    EXPECT_EQ(sfx.run({"-l", "-s"}).exit_code, 0);
}

TEST(ArchiveErrors, NoArchiveBehindTheImage) {
    // A short file ends before the scan's bound: the reader meets the end of the file.
    SfxRunner short_file(std::vector<uint8_t>(100, 0x11));
    test::RunResult r = short_file.run({"-l"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, opening(short_file) + fatal("Can't read file!  Damaged file?"));

    // Past the bound: the image check fails, and with S the main-header read does.
    SfxRunner long_file(std::vector<uint8_t>(40000, 0x11));
    EXPECT_EQ(long_file.run({"-l"}).out, opening(long_file) + fatal("Damaged self-extractor. Could be virus damage."));
    EXPECT_EQ(long_file.run({"-l", "-s"}).out, opening(long_file) + fatal("Bad archive header"));
}

}  // namespace
}  // namespace qov::e2e
