// Command T on real self-extractors: verdicts, refusals, unscrambling, switch K, the
// percent indicator, and the error count at the end.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;

// Five backspaces match the five characters of a percent such as "   0%", so the next text
// overwrites it. The verdict "OK   " is padded to the same five columns for that reason.
const std::string kBack = "\b\b\b\b\b";
std::string percent(const char* shown) { return std::string(shown) + kBack; }

// XORs stored data with the key stream of a password (each byte plus the modifier).
pack::Bytes scrambled(const std::string& plain, const std::string& password, uint8_t modifier) {
    pack::Bytes out(plain.begin(), plain.end());
    // The cast keeps the low eight bits, so the result doesn't depend on char being signed: 0xF0
    // with modifier 200 is 440 or 184 before the cast and 184 after it.
    for (size_t k = 0; k < out.size(); ++k) out[k] ^= static_cast<uint8_t>(password[k % password.size()] + modifier);
    return out;
}

pack::MemberSpec garbled_member(const std::string& name, const std::string& plain, const std::string& password,
                                uint8_t modifier) {
    pack::MemberSpec m = stored(name, plain);
    // Only the data is scrambled; `original` keeps the plain text that unscrambling must give
    // back.
    m.data = scrambled(plain, password, modifier);
    m.original = pack::Bytes(plain.begin(), plain.end());
    m.flags = 0x01;
    m.garble_modifier = modifier;
    return m;
}

TEST(TestCommand, IndicatorVerdictAndCountForStoredMembers) {
    // One empty member and one a single byte over 26 KiB, so the indicator is seen both with no
    // data at all and with several updates. The empty one is expected to show 0% twice and no
    // 100%.
    SfxRunner sfx(archive_of({stored("EMPTY.TXT", ""), stored("BIG.DAT", std::string(26625, 'q'))}));
    test::RunResult r = sfx.run({"-t"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") + "Testing EMPTY.TXT, " + percent("   0%") + percent("   0%") + "OK   \n" +
                         "Testing BIG.DAT, " + percent("   0%") + percent(" 100%") + percent(" 100%") +
                         percent(" 100%") + "OK   \n" + "     2 file(s)\n");
}

TEST(TestCommand, SwitchKGivesTheSizeAndSwitchISilencesTheIndicator) {
    SfxRunner sfx(archive_of({stored("A.TXT", "abc")}));
    test::RunResult r = sfx.run({"-t", "-k", "-i"});
    EXPECT_EQ(r.out, heading(sfx, "") + "Testing A.TXT,          3 bytes, OK   \n     1 file(s)\n");
}

TEST(TestCommand, DirectoryMemberReadsNoDataAndPassesWithCrcZero) {
    SfxRunner sfx(archive_of({pack::directory_member("SUB")}));
    // Run without -i on purpose: a pass over data would leave percents in the output, and none are
    // expected.
    test::RunResult r = sfx.run({"-t"});
    EXPECT_EQ(r.out, heading(sfx, "") + "Testing SUB, OK   \n     1 file(s)\n");
}

TEST(TestCommand, DataErrorsAreCountedAndReportedAfterTheTotals) {
    pack::MemberSpec bad = stored("BAD.TXT", "data");
    // Replaces the checksum with one that doesn't belong to the text. The run must go on to the
    // next member, count both as files and only then report the error.
    bad.file_crc = 0x01020304;
    SfxRunner sfx(archive_of({bad, stored("GOOD.TXT", "g")}));
    test::RunResult r = sfx.run({"-t", "-i"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "") + "Testing BAD.TXT, Data error!\nTesting GOOD.TXT, OK   \n     2 file(s)\n" +
                         fatal("Found     1 error(s)!"));
}

TEST(TestCommand, EncryptedMembersNeedThePassword) {
    const std::string plain = "The quick brown fox jumps over the lazy dog";
    // The second password holds a byte above 0x7F, and its modifier makes the sums wrap. The hex
    // escape ends at F0 because z is no hex digit.
    SfxRunner sfx(archive_of({garbled_member("ONE.TXT", plain, "k", 7), garbled_member("THREE.TXT", plain, "a\xF0z", 200),
                              stored("PLAIN.TXT", "p")}));
    test::RunResult refused = sfx.run({"-t", "-i"});
    // Members refused for lack of a password are skips: they leave the exit code at 0 and are
    // missing from the file count.
    EXPECT_EQ(refused.exit_code, 0);
    EXPECT_EQ(refused.out, heading(sfx, "") + "File is encrypted, Skipped ONE.TXT\n" +
                               "File is encrypted, Skipped THREE.TXT\nTesting PLAIN.TXT, OK   \n     1 file(s)\n");
    // Each member starts the key stream afresh; the wrong password gives data errors.
    SfxRunner one(archive_of({garbled_member("A.TXT", plain, "k", 7), garbled_member("B.TXT", plain, "k", 7)}));
    EXPECT_EQ(one.run({"-t", "-i", "-gk"}).exit_code, 0);
    // The text has 43 bytes and the password three, so a key stream carried over from A.TXT would
    // start B.TXT at the second key byte and fail. A one-byte password can't show this.
    SfxRunner three(archive_of({garbled_member("A.TXT", plain, "a\xF0z", 200), garbled_member("B.TXT", plain, "a\xF0z", 200)}));
    test::RunResult good = three.run({"-t", "-i", "-ga\xF0z"});
    EXPECT_EQ(good.exit_code, 0) << good.out;
    // The same password without its middle byte.
    test::RunResult wrong = three.run({"-t", "-i", "-gaz"});
    EXPECT_EQ(wrong.exit_code, 1);
    EXPECT_NE(wrong.out.find("Testing A.TXT, Data error!\n"), std::string::npos);
}

TEST(TestCommand, Win95MembersAreTestedWhereLongNamesAreInUse) {
    pack::MemberSpec m = stored("Long Name.txt", "w");
    m.host_os = 10;
    SfxRunner sfx(archive_of({m}));
    EXPECT_EQ(sfx.run({"-t", "-i"}).out, heading(sfx, "") + "Testing Long Name.txt, OK   \n     1 file(s)\n");
    // Switch -j must make no difference to the test of such a member.
    EXPECT_EQ(sfx.run({"-t", "-i", "-j"}).out, heading(sfx, "") + "Testing Long Name.txt, OK   \n     1 file(s)\n");
}

TEST(TestCommand, SelectedMembersOnlyAndListModeIgnoresT) {
    SfxRunner sfx(archive_of({stored("A.TXT", "a"), stored("B.DOC", "b")}));
    EXPECT_EQ(sfx.run({"-t", "-i", "*.DOC"}).out, heading(sfx, "") + "Testing B.DOC, OK   \n     1 file(s)\n");
    // When both commands are given, listing wins and no member is tested.
    EXPECT_EQ(sfx.run({"-l", "-t"}).out.find("Testing"), std::string::npos);
}

}  // namespace
}  // namespace qov::e2e
