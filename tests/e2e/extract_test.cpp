// Extraction to disk on real self-extractors: target naming under commands E and X,
// switch K's lines, text members from other systems, time stamps and the read-only
// attribute, data errors, the test-first pass, and the ends of a run in the middle of
// a member (a failed write, damaged compressed data), which leave no partial file.
#include <gtest/gtest.h>

#include "decode/stream_builder.h"
#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;

// -y answers queries without input, and -i keeps percentages and backspaces out of the output, so
// the expected lines stay plain text.
const std::vector<std::string> kQuiet = {"-y", "-i"};

// Takes args by value, so the caller's list stays unchanged and can still be printed in failure
// messages. The extra switches go to the end, behind directories and file names.
std::vector<std::string> with(std::vector<std::string> args, const std::vector<std::string>& more = kQuiet) {
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// In these tests host 0 stands for DOS, 2 for Unix and 10 for Windows, as the member names show;
// type 0 is binary and 1 is text. Other fields keep what stored() gave them.
pack::MemberSpec typed(const std::string& name, const std::string& content, uint8_t host, uint8_t type) {
    pack::MemberSpec m = stored(name, content);
    m.host_os = host;
    m.file_type = type;
    return m;
}

// A compressed member (method 1) whose data expands to at least `size` bytes of a
// repeated pattern (eight literals, then matches of 256), and that expected output.
pack::MemberSpec compressed(const std::string& name, size_t size, pack::Bytes& expanded) {
    std::vector<test::Token> tokens;
    for (char c : std::string("pattern-")) tokens.push_back(test::literal(static_cast<uint8_t>(c)));
    // The output grows in steps of 256 from 8, so it usually overshoots: a size of 1000 takes four
    // matches and gives 8 + 4 * 256 = 1032 bytes. Tests must expect that length and not the one
    // they asked for.
    for (size_t produced = 8; produced < size; produced += 256) tokens.push_back(test::match(256, 7));
    expanded = test::expand(tokens, {});
    // Starts from an empty stored member to get the common date and attribute. data then holds the
    // packed bytes and original the expanded ones; both must come from the same tokens, or the
    // member would fail its check.
    pack::MemberSpec m = stored(name, "");
    m.method = 1;
    m.data = test::encode_member(tokens, static_cast<unsigned>(tokens.size()));
    m.original = expanded;
    return m;
}

// The "to" part appears only where the target differs from the stored name. Stored names shorter
// than 12 characters are padded in front of it, so TOP.TXT gets five more spaces than
// DOC\README.TXT. The case without arguments must equal -x, the default command.
TEST(ExtractNaming, CommandXKeepsStoredPathsAndCommandEOnlyFileNames) {
    const std::vector<uint8_t> archive = archive_of({stored("DOC\\README.TXT", "r"), stored("TOP.TXT", "t")});
    struct Case {
        std::vector<std::string> args;
        std::string lines;
        std::vector<std::string> files;
    } cases[] = {
        {{"-x"},
         "Extracting DOC\\README.TXT, OK   \nExtracting TOP.TXT, OK   \n",
         {"DOC/", "DOC/README.TXT", "TOP.TXT"}},
        {{}, "Extracting DOC\\README.TXT, OK   \nExtracting TOP.TXT, OK   \n", {"DOC/", "DOC/README.TXT", "TOP.TXT"}},
        {{"-e"}, "Extracting DOC\\README.TXT to README.TXT, OK   \nExtracting TOP.TXT, OK   \n", {"README.TXT", "TOP.TXT"}},
        {{"-x", "out\\"},
         "Extracting DOC\\README.TXT to out\\DOC\\README.TXT, OK   \nExtracting TOP.TXT      to out\\TOP.TXT, OK   \n",
         {"out/", "out/DOC/", "out/DOC/README.TXT", "out/TOP.TXT"}},
        {{"-e", "out/"},
         "Extracting DOC\\README.TXT to out/README.TXT, OK   \nExtracting TOP.TXT      to out/TOP.TXT, OK   \n",
         {"out/", "out/README.TXT", "out/TOP.TXT"}},
        // Without long names a typed install directory is upper-cased; stored names are not.
        {{"-e", "-j", "out/"},
         "Extracting DOC\\README.TXT to OUT/README.TXT, OK   \nExtracting TOP.TXT      to OUT/TOP.TXT, OK   \n",
         {"OUT/", "OUT/README.TXT", "OUT/TOP.TXT"}},
        // E wins over X.
        {{"-x", "-e"}, "Extracting DOC\\README.TXT to README.TXT, OK   \nExtracting TOP.TXT, OK   \n", {"README.TXT", "TOP.TXT"}},
    };
    for (const Case& c : cases) {
        // A new runner for each case gives it an empty directory; files left from an earlier case
        // would show up in list() and could change what the run prints.
        SfxRunner sfx(archive);
        test::RunResult r = sfx.run(with(c.args));
        const std::string what = testing::PrintToString(c.args);
        EXPECT_EQ(r.exit_code, 0) << what;
        EXPECT_EQ(r.out, heading(sfx, "") + c.lines + "     2 file(s)\n") << what;
        EXPECT_EQ(sfx.list(), c.files) << what;
        EXPECT_EQ(r.err, "") << what;
    }
}

// The one test here that runs without -i. Each percentage is five characters wide and followed by
// five backspaces, which put the cursor back so that the next one, or OK, overwrites it.
TEST(ExtractNaming, ContentOfStoredAndCompressedMembersAndTheIndicator) {
    pack::Bytes expanded;
    // One byte more than a 26624-byte chunk, so the copy takes two steps. The expected text has 0%
    // at the start, 100% after 26624 bytes, 100% after the last byte and 100% once more at the
    // end. The empty member gets just the first and last of these, both 0%.
    const std::string big(26625, 'q');
    // 70152 bytes once expanded: windows go out at 26624 (38%) and 53248 (75%).
    SfxRunner sfx(archive_of({stored("BIG.DAT", big), compressed("PACKED.BIN", 70000, expanded), stored("EMPTY", "")}));
    test::RunResult r = sfx.run({"-y"});
    const std::string back = "\b\b\b\b\b";
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting BIG.DAT, " + "   0%" + back + " 100%" + back + " 100%" + back +
                         " 100%" + back + "OK   \n" + "Extracting PACKED.BIN, " + "   0%" + back + "  38%" + back +
                         "  75%" + back + " 100%" + back + "OK   \n" + "Extracting EMPTY, " + "   0%" + back + "   0%" +
                         back + "OK   \n" + "     3 file(s)\n");
    EXPECT_EQ(sfx.read("BIG.DAT"), big);
    EXPECT_EQ(sfx.read("PACKED.BIN"), std::string(expanded.begin(), expanded.end()));
    EXPECT_TRUE(sfx.exists("EMPTY"));
    EXPECT_EQ(sfx.read("EMPTY"), "");
}

// The notice about another system needs both a foreign host and a binary type: UNIX.TXT has the
// host but is text, and WIN.BIN is binary but its host counts as a native one. The notice doesn't
// stop the extraction, as the content of UNIX.BIN shows.
TEST(ExtractMessages, SwitchKNamesTheMethodAndForeignBinaries) {
    pack::Bytes expanded;
    SfxRunner sfx(archive_of({typed("DOS.BIN", "abc", 0, 0), typed("UNIX.BIN", "abc", 2, 0),
                              typed("UNIX.TXT", "abc", 2, 1), typed("WIN.BIN", "abc", 10, 0),
                              compressed("PACKED.BIN", 1000, expanded)}));
    test::RunResult r = sfx.run(with({"-k"}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") +
                         "Extracting DOS.BIN, \nUnstoring              3 bytes, OK   \n"
                         "Extracting UNIX.BIN, , Binary file from another OS!\nUnstoring              3 bytes, OK   \n"
                         "Extracting UNIX.TXT, \nUnstoring              3 bytes, OK   \n"
                         "Extracting WIN.BIN, \nUnstoring              3 bytes, OK   \n"
                         "Extracting PACKED.BIN, \nUncompressing       1032 bytes, OK   \n"
                         "     5 file(s)\n");
    EXPECT_EQ(sfx.read("UNIX.BIN"), "abc");
}

TEST(ExtractContent, TextFromOtherSystemsLosesBitSevenAndLineFeedsStay) {
    const std::string data = "A\xC1\n\xFF\r\n\x80z";
    // The length is given because the text contains a zero byte, at which a plain literal would
    // end. Clearing bit 7 turns 0xC1 into 0x41 (A), 0xFF into 0x7F and 0x80 into 0; line ends and
    // the number of bytes stay the same.
    const std::string low("AA\n\x7F\r\n\x00z", 8);
    // Host 10 is treated as foreign here, though its binaries get no notice under switch K. The
    // two controls, DOS text and Unix binary, must come out byte for byte.
    SfxRunner sfx(archive_of({typed("DOS.TXT", data, 0, 1), typed("UNIX.TXT", data, 2, 1),
                              typed("WIN.TXT", data, 10, 1), typed("UNIX.BIN", data, 2, 0)}));
    test::RunResult r = sfx.run(with({}));
    EXPECT_EQ(r.exit_code, 0);
    // The CRC is the stored bytes', before bit 7 goes: every verdict is OK.
    EXPECT_EQ(r.out, heading(sfx, "") +
                         "Extracting DOS.TXT, OK   \nExtracting UNIX.TXT, OK   \nExtracting WIN.TXT, OK   \n"
                         "Extracting UNIX.BIN, OK   \n     4 file(s)\n");
    EXPECT_EQ(sfx.read("DOS.TXT"), data);
    EXPECT_EQ(sfx.read("UNIX.TXT"), low);
    EXPECT_EQ(sfx.read("WIN.TXT"), low);
    EXPECT_EQ(sfx.read("UNIX.BIN"), data);
}

// The read-only bit is 0x01 of the file mode. It counts for hosts 0 and 10; for host 2 the same
// bit is ignored, so RO.UNIX stays writable. 0x21 adds the archive attribute, which has no effect
// on the permissions.
TEST(ExtractAttributes, TimeStampIsLocalTimeAndReadOnlyComesOnlyFromDosHosts) {
    const uint32_t stamp = pack::dos_timestamp(2001, 2, 3, 4, 5, 6);
    auto member = [&](const std::string& name, uint8_t host, uint16_t mode) {
        pack::MemberSpec m = typed(name, "x", host, 0);
        m.timestamp = stamp;
        m.file_mode = mode;
        return m;
    };
    pack::MemberSpec dir = pack::directory_member("SUB");
    dir.timestamp = stamp;
    SfxRunner sfx(archive_of({member("RO.DOS", 0, 0x21), member("RO.WIN", 10, 0x01), member("RO.UNIX", 2, 0x01),
                              member("RW.DOS", 0, 0x20), dir}));
    test::RunOptions o;
    // In a POSIX TZ value the sign is reversed, so -3 lies east of UTC. The stamp 04:05:06 is
    // therefore 01:05:06 UTC, which is why three hours are subtracted from utc_seconds() below.
    o.env = {{"TZ", "QOV-3"}};  // three hours ahead of UTC
    test::RunResult r = sfx.run(with({}), o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::time_t expected = utc_seconds(stamp) - 3 * 3600;
    for (const char* name : {"RO.DOS", "RO.WIN", "RO.UNIX", "RW.DOS"}) {
        EXPECT_EQ(mtime_of(sfx.dir() / name), expected) << name;
        EXPECT_EQ(atime_of(sfx.dir() / name), expected) << name;
    }
    const unsigned write_bits = 0222;
    EXPECT_EQ(permission_bits(sfx.dir() / "RO.DOS") & write_bits, 0u);
    EXPECT_EQ(permission_bits(sfx.dir() / "RO.WIN") & write_bits, 0u);
    EXPECT_NE(permission_bits(sfx.dir() / "RO.UNIX") & write_bits, 0u);
    EXPECT_NE(permission_bits(sfx.dir() / "RW.DOS") & write_bits, 0u);
    // Only the write bits go; nothing else of the mode changes.
    EXPECT_EQ(permission_bits(sfx.dir() / "RO.DOS"), permission_bits(sfx.dir() / "RW.DOS") & ~write_bits);
    // A directory can't take the stamp; it is made all the same.
    EXPECT_TRUE(std::filesystem::is_directory(sfx.dir() / "SUB"));
    EXPECT_NE(mtime_of(sfx.dir() / "SUB"), expected);
}

// A wrong checksum is not fatal: the file is kept with its date and read-only attribute, and the
// next member is still extracted. The bad one counts among the 2 files, and the error total then
// turns the exit code to 1.
TEST(ExtractErrors, DataErrorLeavesTheFileStampedAndIsCountedAtTheEnd) {
    pack::MemberSpec bad = stored("BAD.TXT", "data");
    bad.file_crc = 0x01020304;
    bad.file_mode = 0x21;
    SfxRunner sfx(archive_of({bad, stored("GOOD.TXT", "g")}));
    test::RunOptions o;
    // Fixes the child's time zone, since the stamp is read as local time and the check below
    // computes it as UTC.
    o.env = utc_environment();
    // The command would create a file named ran in the target directory, so its absence proves
    // that the command was not executed.
    test::RunResult r = sfx.run(with({"-!touch ran"}), o);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting BAD.TXT, Data error!\nExtracting GOOD.TXT, OK   \n     2 file(s)\n" +
                         fatal("Found     1 error(s)!"));
    EXPECT_EQ(sfx.read("BAD.TXT"), "data");
    EXPECT_EQ(mtime_of(sfx.dir() / "BAD.TXT"), utc_seconds(kStamp1999));
    EXPECT_EQ(permission_bits(sfx.dir() / "BAD.TXT") & 0222, 0u);
    EXPECT_FALSE(sfx.exists("ran"));  // no final command after errors
}

// Adding -t to an extract command puts a test pass in front. That pass goes on after the data
// error to SUB\C.TXT, and only then does the run end, without a file count and without creating
// SUB.
TEST(ExtractTestFirst, AnyDataErrorStopsTheRunBeforeAnythingIsWritten) {
    pack::MemberSpec bad = stored("BAD.TXT", "data");
    bad.file_crc = 0x01020304;
    SfxRunner sfx(archive_of({stored("A.TXT", "a"), bad, stored("SUB\\C.TXT", "c")}));
    // The damaged member is not even selected: the pass tests every member.
    for (const char* command : {"-x", "-e"}) {
        test::RunResult r = sfx.run(with({command, "-t", "A.TXT"}));
        EXPECT_EQ(r.exit_code, 1) << command;
        EXPECT_EQ(r.out, heading(sfx, "") + "Testing A.TXT, OK   \nTesting BAD.TXT, Data error!\n" +
                             "Testing SUB\\C.TXT, OK   \n" + fatal("Found     1 error(s)!"))
            << command;
        EXPECT_EQ(sfx.list(), std::vector<std::string>{}) << command;
    }
    // The good archive shows the other outcome: both passes print their lines in one run, and the
    // final count is 2, so tested members are not counted a second time.
    SfxRunner good(archive_of({stored("A.TXT", "a"), stored("SUB\\C.TXT", "c")}));
    test::RunResult r = good.run(with({"-x", "-t"}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(good, "") + "Testing A.TXT, OK   \nTesting SUB\\C.TXT, OK   \n" +
                         "Extracting A.TXT, OK   \nExtracting SUB\\C.TXT, OK   \n     2 file(s)\n");
    EXPECT_EQ(good.list(), (std::vector<std::string>{"A.TXT", "SUB/", "SUB/C.TXT"}));
}

// The cases reach the limit of 1000 bytes by different routes: a large block fails while it is
// written, 1500 binary bytes may sit in a buffer until the flush, and text goes out one byte at a
// time. All must remove the partial file, keep FIRST.TXT and never come to LAST.TXT.
TEST(ExtractErrors, FailedWriteEndsTheRunAndLeavesNoPartialFile) {
    constexpr uint64_t kLimit = 1000;
    struct Case {
        const char* what;
        // The cases share one member name so that a single expected output serves them all; what
        // tells them apart in a failure message.
        pack::MemberSpec member;
    } cases[] = {
        {"binary block past the limit", typed("BIG.BIN", std::string(70000, 'b'), 0, 0)},
        {"binary, fails only when flushed", typed("BIG.BIN", std::string(1500, 'b'), 0, 0)},
        {"text, byte by byte", typed("BIG.BIN", std::string(1500, 't'), 2, 1)},
    };
    for (const Case& c : cases) {
        SfxRunner sfx(archive_of({stored("FIRST.TXT", "fits"), c.member, stored("LAST.TXT", "never")}));
        test::RunOptions o;
        o.file_size_limit = kLimit;
        test::RunResult r = sfx.run(with({}), o);
        EXPECT_EQ(r.exit_code, 1) << c.what;
        EXPECT_EQ(r.out, heading(sfx, "") + "Extracting FIRST.TXT, OK   \nExtracting BIG.BIN, " +
                             fatal("Can't write file!  Disk full?"))
            << c.what;
        EXPECT_EQ(sfx.list(), std::vector<std::string>{"FIRST.TXT"}) << c.what;
    }
}

TEST(ExtractErrors, DamagedCompressedDataLeavesNoPartialFile) {
    // Garbage from the first bit on; and a first block that fills the window more
    // than once, so that data has been written, then a block header of one bits.
    pack::MemberSpec garbage = stored("BAD.BIN", std::string(64, '\xFF'));
    garbage.method = 1;
    // Set by hand, since the 64 bytes are no real packed data; the decoder has to expect output,
    // or it would have no reason to read them.
    garbage.original_size = 1000;
    pack::Bytes expanded;
    // Expands to 8 + 235 * 256 = 60168 bytes, which is two full windows of 26624 and a rest, so
    // the file already has content when the damage is met.
    pack::MemberSpec late = compressed("BAD.BIN", 60000, expanded);
    late.data.insert(late.data.end(), 64, 0xFF);
    // The declared size must exceed those 60168 bytes. Otherwise the decoder would be done after
    // the first block and would never read the appended 0xFF bytes.
    late.original_size = 120000;
    for (const pack::MemberSpec& bad : {garbage, late}) {
        SfxRunner sfx(archive_of({stored("FIRST.TXT", "kept"), bad}));
        test::RunResult r = sfx.run(with({}));
        // Both members are called BAD.BIN, so the size of the packed data is used to identify the
        // case.
        EXPECT_EQ(r.exit_code, 1) << bad.data.size();
        EXPECT_EQ(r.out, heading(sfx, "") + "Extracting FIRST.TXT, OK   \nExtracting BAD.BIN, " + fatal("Bad file data"))
            << bad.data.size();
        EXPECT_EQ(sfx.list(), std::vector<std::string>{"FIRST.TXT"}) << bad.data.size();
    }
}

TEST(ExtractErrors, ArchiveEndingInsideAMemberLeavesNoPartialFile) {
    pack::MemberSpec cut = stored("CUT.BIN", std::string(60000, 'c'));
    cut.compressed_size = 100000;  // more than the archive holds
    pack::ArchiveBuilder b;
    // end() is left out on purpose, so the file stops right after the 60000 bytes of CUT.BIN.
    // Bytes of an end marker would only add to the data that the member can read. Two chunks of
    // 26624 fit into what is there, so the failure comes after part of the file could be written.
    b.main(main_header()).member(stored("FIRST.TXT", "kept")).member(cut);
    SfxRunner sfx(b.bytes());
    test::RunResult r = sfx.run(with({}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting FIRST.TXT, OK   \nExtracting CUT.BIN, " +
                         fatal("Can't read file!  Damaged file?"));
    EXPECT_EQ(sfx.list(), std::vector<std::string>{"FIRST.TXT"});
}

// The same runner is used twice: first without a password, where the member is skipped with no
// error line and a count of 0, then with it. The first run must leave no file, or the second would
// not start from a clean directory.
TEST(ExtractContent, GarbledMemberIsWrittenInPlainWithThePassword) {
    const std::string plain = "secret text, longer than the password";
    const std::string password = "pw!";
    const uint8_t modifier = 0x5A;
    pack::MemberSpec m = stored("SECRET.TXT", plain);
    // Each byte is XORed with a password byte plus the modifier, cut to 8 bits, and the password
    // starts over when it runs out. For the first byte, 0x70 + 0x5A = 0xCA, and 0x73 becomes 0xB9.
    // The text is longer than the password so that this wrap is covered.
    for (size_t k = 0; k < m.data.size(); ++k) m.data[k] ^= static_cast<uint8_t>(password[k % password.size()] + modifier);
    // The original must be the plain text: the member is checked after ungarbling, and data no
    // longer holds what should come out.
    m.original = pack::Bytes(plain.begin(), plain.end());
    m.flags = 0x01;
    m.garble_modifier = modifier;
    SfxRunner sfx(archive_of({m}));
    test::RunResult refused = sfx.run(with({}));
    EXPECT_EQ(refused.out, heading(sfx, "") + "File is encrypted, Skipped SECRET.TXT\n     0 file(s)\n");
    EXPECT_FALSE(sfx.exists("SECRET.TXT"));
    test::RunResult r = sfx.run(with({"-g" + password}));
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting SECRET.TXT, OK   \n     1 file(s)\n");
    EXPECT_EQ(sfx.read("SECRET.TXT"), plain);
}

// The directory's 500 characters plus 11 give 511, and plus 12 give 512. The path that is too long
// counts as an error and makes the exit code 1; the other is a plain skip.
TEST(ExtractErrors, TargetPathThatDoesNotFitIsNotCutButRefused) {
    // 511 characters fit the target path; 512 do not.
    const std::string dir = std::string(499, 'd') + "/";  // 500 characters
    SfxRunner sfx(archive_of({stored("ELEVEN.CHAR", "x"), stored("TWELVE.CHARS", "y")}));
    // Freshening only replaces files that exist, so the name that fits is looked up but not
    // created. Without -f the run would have to make a directory with a name of 499 characters,
    // more than common file systems allow.
    test::RunResult r = sfx.run(with({"-f", dir}));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "") + dir + "ELEVEN.CHAR does not exist, Skipped ELEVEN.CHAR\n" + "Can't open " + dir +
                         "TWELVE.CHARS\nSkipped TWELVE.CHARS\n" + "     0 file(s)\n" + fatal("Found     1 error(s)!"));
    EXPECT_EQ(sfx.list(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qov::e2e
