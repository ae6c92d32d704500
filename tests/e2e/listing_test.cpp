// Listing runs (commands L and V) of real self-extractors, compared byte for byte.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;

// The first column is 12 wide and is followed by a space. A longer name, such as the 17 characters
// of LONGFILENAME1.TXT, goes on a line of its own, and its row then starts with blanks.
const char kShortHeadings[] =
    "Filename       Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
    "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n";
// The path and the comment get lines of their own here, which frees the first 12 columns for the
// revision and the host. The columns after them stand as in the short form, so a change of width
// belongs in both headings and in the expected rows.
const char kVerboseHeadings[] =
    "Pathname/Comment\n"
    "Rev Host OS    Original Compressed Ratio DateTime modified CRC-32   Attr TPMG\n"
    "------------ ---------- ---------- ----- ----------------- -------- ---- ----\n";

// The order is part of the contract: the short form test expects the rows in this sequence, and
// the verbose one picks README.TXT and the Unix member by index 0 and 3. Each member brings a
// column value the others lack.
std::vector<pack::MemberSpec> mixed_members() {
    pack::MemberSpec readme = stored("README.TXT", "hello\n");
    readme.file_type = 1;
    // The control byte is there to be replaced: the verbose form prints "note?". The short form
    // shows no member comment at all.
    readme.comment = "note\x01\n";
    pack::MemberSpec dir = pack::directory_member("app/docs");
    dir.timestamp = kStamp1999;
    pack::MemberSpec long_name = stored("app/docs/LONGFILENAME1.TXT", std::string(1000, 'x'));
    // Printed as A--R, where the other files with an MS-DOS host show A--W.
    long_name.file_mode = 0x21;
    // The name holds bytes above 0x7F, and the listing drops their high bit: 0xE9 becomes 0x69,
    // the letter i, so the row reads "iti". With no timestamp set, the date column shows 80-00-00
    // 00:00:00.
    pack::MemberSpec unix_file = pack::file_member("unix/\xE9t\xE9", "");
    unix_file.host_os = 2;
    // Index of the first character after "unix/". The short form prints the name from there and
    // marks the cut path with a plus sign.
    unix_file.filespec_pos = 5;
    unix_file.file_mode = 0x21;  // never shown for a foreign host
    pack::MemberSpec secret = stored("SECRET.DAT", "secret");
    secret.flags = 0x01;
    pack::MemberSpec packed = stored("PACKED.BIN", std::string(300, '\x5A'));
    packed.method = 3;
    // Differs on purpose from the 300 bytes of data, so that the ratio is not 1.000: 300 / 1234
    // gives 0.243. The listing takes this size and the CRC below from the header as they are.
    packed.original_size = 1234;
    packed.file_crc = 0xDEADBEEF;
    return {readme, dir, long_name, unix_file, secret, packed};
}

TEST(Listing, ShortFormRowsAndTotals) {
    SfxRunner sfx(archive_of(mixed_members(), "Welcome\x1b[0m!\n"));
    test::RunResult r = sfx.run({"-l"});
    EXPECT_EQ(r.exit_code, 0);
    // The escape byte in the archive comment comes out as a question mark. The closing line counts
    // the directory among the 6 files, and its ratio comes from the sums, not from the rows: 1312
    // / 2246 = 0.584.
    EXPECT_EQ(r.out, heading(sfx, "Welcome?[0m!\n") + kShortHeadings +
                         "README.TXT            6          6 1.000 99-12-31 23:59:58 363A3020 A--W T 0 \n"
                         "docs                  0          0 0.000 99-12-31 23:59:58 00000000 ---W D+0 \n"
                         "LONGFILENAME1.TXT\n"
                         "                   1000       1000 1.000 99-12-31 23:59:58 3B41C9E6 A--R B+0 \n"
                         "iti                   0          0 0.000 80-00-00 00:00:00 00000000      B+0 \n"
                         "SECRET.DAT            6          6 1.000 99-12-31 23:59:58 5CA2E8E5 A--W B 0G\n"
                         "PACKED.BIN         1234        300 0.243 99-12-31 23:59:58 DEADBEEF A--W B 3 \n"
                         "------------ ---------- ---------- -----\n"
                         "     6 files       2246       1312 0.584\n");
}

TEST(Listing, VerboseFormShowsPathsCommentsAndHosts) {
    std::vector<pack::MemberSpec> all = mixed_members();
    pack::MemberSpec odd_host = pack::file_member("ODD", "");
    // A host number without a name, listed as UNKNOWN. Like the Unix member, it gets blanks in
    // place of the attributes.
    odd_host.host_os = 42;
    odd_host.archiver_version = 11;
    SfxRunner sfx(archive_of({all[0], all[3], odd_host}));
    test::RunResult r = sfx.run({"-v"});
    EXPECT_EQ(r.exit_code, 0);
    // Paths are padded to 12 characters and shown with backslashes, even where the member was
    // stored with a forward slash.
    EXPECT_EQ(r.out, heading(sfx, "") + kVerboseHeadings +
                         "README.TXT  \n"
                         "note?\n"
                         " 6  MS-DOS            6          6 1.000 99-12-31 23:59:58 363A3020 A--W T 0 \n"
                         "unix\\iti    \n"
                         " 6  UNIX              0          0 0.000 80-00-00 00:00:00 00000000      B+0 \n"
                         "ODD         \n"
                         "11  UNKNOWN           0          0 0.000 80-00-00 00:00:00 00000000      B 0 \n"
                         "------------ ---------- ---------- -----\n"
                         "     3 files          6          6 1.000\n");
}

TEST(Listing, SwitchAShowsCommentsAsStored) {
    pack::MemberSpec m = stored("A.TXT", "");
    // Without a line end of its own, this comment runs straight into the row: the revision follows
    // the escape sequence on the same line, as the search below expects.
    m.comment = "\x1b[1m";
    SfxRunner sfx(archive_of({m}, "\x1b[2J\n"));
    test::RunResult r = sfx.run({"-v", "-a"});
    EXPECT_EQ(r.out.substr(0, heading(sfx, "\x1b[2J\n").size()), heading(sfx, "\x1b[2J\n"));
    EXPECT_NE(r.out.find("A.TXT       \n\x1b[1m 6  MS-DOS"), std::string::npos) << r.out;
}

TEST(Listing, NoMembersOrNoMatchGiveOnlyTheCount) {
    SfxRunner empty(archive_of({}));
    // The test command is included because it closes the same way when there is nothing to do: no
    // headings, no totals, and still exit code 0.
    for (const char* command : {"-l", "-v", "-t"}) {
        test::RunResult r = empty.run({command});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, heading(empty, "") + "     0 file(s)\n") << command;
    }
    SfxRunner some(archive_of({stored("A.TXT", "a")}));
    test::RunResult r = some.run({"-l", "*.DOC"});
    EXPECT_EQ(r.out, heading(some, "") + "     0 file(s)\n");
}

TEST(Listing, FileSpecificationsAndSwitchP) {
    SfxRunner sfx(archive_of({stored("A.TXT", "a"), stored("SUB/B.TXT", "b"), stored("C.DOC", "c")}));
    // Gives the names that start a line of the output, each with the blank behind it. They are
    // joined in the fixed order of the loop, so the result tells which members were listed but not
    // in what order.
    auto names = [&](std::vector<std::string> args) {
        std::string out = sfx.run(args).out;
        std::string found;
        for (const char* n : {"A.TXT ", "B.TXT ", "C.DOC "})
            if (out.find(std::string("\n") + n) != std::string::npos) found += n;
        return found;
    };
    // Matching ignores case, and a bare pattern also reaches into SUB. Switch P, in the next
    // check, confines it to members without a path.
    EXPECT_EQ(names({"-l", "*.txt"}), "A.TXT B.TXT ");
    EXPECT_EQ(names({"-l", "-p", "*.TXT"}), "A.TXT ");
    // A backslash in the specification matches the forward slash the member was stored with.
    EXPECT_EQ(names({"-l", "sub\\b.txt"}), "B.TXT ");
    EXPECT_EQ(names({"-l", "*.DOC", "A.*"}), "A.TXT C.DOC ");
}

TEST(Listing, LongNamesFromTheCommentFieldUnlessSwitchJ) {
    pack::MainSpec main = main_header();
    // This flag in the main header makes the listing take the member comment as the name.
    main.flags = 0x80;
    pack::MemberSpec m = stored("LONGNA~1.TXT", "");
    m.comment = "Long name.txt";
    SfxRunner sfx(pack::ArchiveBuilder().main(main).member(m).end().bytes());
    // The long name has 13 characters, one too many for its column, so a line end follows it. The
    // stored name has exactly 12 and stays on its row, which is why the next search ends in a
    // blank.
    EXPECT_NE(sfx.run({"-l"}).out.find("\nLong name.txt\n "), std::string::npos);
    EXPECT_NE(sfx.run({"-l", "-j"}).out.find("\nLONGNA~1.TXT "), std::string::npos);
}

TEST(Listing, ScanPassesOverFalseIdsAndExtendedHeadersAreNotChecked) {
    pack::MemberSpec m = stored("A.TXT", "a");
    // The text doubles as a marker: the loop below finds the header by these six bytes, so they
    // must not turn up elsewhere in the archive.
    m.extended_headers = {pack::Bytes{'E', 'X', 'T', 'E', 'N', 'D'}};
    // Enough archive behind the false id that testing it never meets the end of the file.
    std::vector<uint8_t> archive = archive_of({m, stored("BIG.DAT", std::string(3000, 'b'))});
    // Flip a bit inside the extended header: its CRC is never looked at.
    for (size_t k = 0; k + 6 <= archive.size(); ++k)
        if (std::equal(archive.begin() + k, archive.begin() + k + 6, "EXTEND")) archive[k] ^= 0x01;
    // The skipped word of the trailer holds a false id, which the scan passes over.
    pack::SfxOptions false_id;
    false_id.word = 0xEA60;
    SfxRunner sfx(archive, false_id);
    test::RunResult r = sfx.run({"-l"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("\nA.TXT "), std::string::npos) << r.out;
}

TEST(Listing, BytesBetweenTrailerAndArchiveNeedSwitchS) {
    // The trailer is taken from the six bytes before the first confirmed header, so junk
    // behind the real trailer fails the image check; with switch S the archive is found.
    pack::SfxOptions gap;
    // These are 17 bytes, so the six in front of the archive all come from the gap and none from
    // the real trailer. The pair 0x60, 0xEA occurs twice among them, and the scan has to get past
    // both to reach the archive.
    gap.gap = {0x60, 0xEA, 0x04, 0x00, 1, 2, 3, 4, 0, 0, 0, 0, 0x60, 0x60, 0xEA, 0xFF, 0xFF};
    SfxRunner sfx(archive_of({stored("A.TXT", "a")}), gap);
    test::RunResult plain = sfx.run({"-l"});
    EXPECT_EQ(plain.exit_code, 1);
    // The run stops before the archive date and comment are printed, hence opening() here and not
    // heading().
    EXPECT_EQ(plain.out, opening(sfx) + fatal("Damaged self-extractor. Could be virus damage."));
    test::RunResult skipped = sfx.run({"-l", "-s"});
    EXPECT_EQ(skipped.exit_code, 0);
    EXPECT_NE(skipped.out.find("\nA.TXT "), std::string::npos) << skipped.out;
}


// Members with the Unix record, a damaged one among them: both listings are the same
// as without the records (the stub has no room for the modes).
TEST(Listing, RecordsLeaveBothFormsAsTheyAre) {
    pack::MemberSpec script = stored("app/run.sh", "#!/bin/sh\n");
    script.extended_headers = {pack::unix_record_block({UnixType::kRegular, 04755, 0, 0})};
    script.comment = "a script\n";
    pack::MemberSpec dir = pack::directory_member("app");
    dir.timestamp = kStamp1999;
    dir.extended_headers = {pack::unix_record_block({UnixType::kDirectory, 0750, 0, 0})};
    pack::MemberSpec link = stored("app/current", "run.sh");
    link.extended_headers = {pack::unix_record_block({UnixType::kSymbolicLink, 0777, 0, 0})};
    pack::MemberSpec damaged = stored("app/bad", "x");
    damaged.extended_headers = link.extended_headers;
    // Index 0 picks the member's only extended header. The row for app\bad still comes out like
    // any other, and the exit code stays 0.
    damaged.faults.damaged_extended = {0};
    const std::vector<pack::MemberSpec> with = {dir, script, link, damaged};
    SfxRunner sfx(archive_of(with));
    test::RunResult r = sfx.run({"-v"});
    EXPECT_EQ(r.exit_code, 0);
    // The link is listed as a plain file of 6 bytes, the length of its target "run.sh". The
    // directory counts as one of the 4 files but adds nothing to the sum 10 + 6 + 1 = 17.
    EXPECT_EQ(r.out, heading(sfx, "") + kVerboseHeadings +
                         "app         \n"
                         " 6  MS-DOS            0          0 0.000 99-12-31 23:59:58 00000000 ---W D 0 \n"
                         "app\\run.sh  \n"
                         "a script\n"
                         " 6  MS-DOS           10         10 1.000 99-12-31 23:59:58 04FB9D1D A--W B+0 \n"
                         "app\\current \n"
                         " 6  MS-DOS            6          6 1.000 99-12-31 23:59:58 684B4A53 A--W B+0 \n"
                         "app\\bad     \n"
                         " 6  MS-DOS            1          1 1.000 99-12-31 23:59:58 8CDC1683 A--W B+0 \n"
                         "------------ ---------- ---------- -----\n"
                         "     4 files         17         17 1.000\n");
    std::vector<pack::MemberSpec> without = with;
    for (pack::MemberSpec& m : without) m.extended_headers.clear();
    SfxRunner plain(archive_of(without));
    for (const char* command : {"-l", "-v"}) {
        const std::string with_records = sfx.run({command}).out, without_records = plain.run({command}).out;
        // The comparison starts at the rule under the headings, because the text above it names
        // the self-extractor, which differs between the two runners. If a run printed no rule,
        // find() would return npos and substr() would throw, so two empty listings cannot pass as
        // equal.
        EXPECT_EQ(with_records.substr(with_records.find("-----")), without_records.substr(without_records.find("-----")))
            << command;
    }
}

}  // namespace
}  // namespace qov::e2e
