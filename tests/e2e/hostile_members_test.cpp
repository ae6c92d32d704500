// Headers that try to mislead the user: a member hidden behind a directory header's
// claimed data, and names whose control bytes would reach the terminal. Every command
// walks the same members, and every line that shows a name shows it cleaned.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;
namespace fs = std::filesystem;

// A directory member whose header claims, as its data, the whole of another member.
std::vector<uint8_t> archive_with_hidden_member() {
    pack::MemberSpec hidden = stored("HIDDEN.TXT", "surprise");
    pack::Bytes bytes = pack::basic_header(pack::member_header_parts(hidden));
    bytes.insert(bytes.end(), hidden.data.begin(), hidden.data.end());
    pack::MemberSpec dir = pack::directory_member("D");
    dir.timestamp = kStamp1999;
    dir.data = bytes;
    dir.original = pack::Bytes{};
    return archive_of({dir, stored("AFTER.TXT", "after")});
}

TEST(HostileMembers, NoMemberHidesBehindADirectoryHeader) {
    SfxRunner sfx(archive_with_hidden_member());
    for (const char* command : {"-l", "-v"}) {
        test::RunResult r = sfx.run({command});
        EXPECT_EQ(r.exit_code, 0) << command;
        EXPECT_EQ(r.out.find("HIDDEN"), std::string::npos) << command << r.out;
        EXPECT_NE(r.out.find("AFTER.TXT"), std::string::npos) << command << r.out;
        EXPECT_NE(r.out.find("     2 files"), std::string::npos) << command << r.out;
    }
    test::RunResult t = sfx.run({"-t", "-i"});
    EXPECT_EQ(t.exit_code, 0);
    EXPECT_EQ(t.out, heading(sfx, "") + "Testing D, OK   \nTesting AFTER.TXT, OK   \n     2 file(s)\n");
    test::RunResult x = sfx.run({"-x", "-y", "-i"});
    EXPECT_EQ(x.exit_code, 0);
    EXPECT_EQ(x.out, heading(sfx, "") + "Extracting D, OK   \nExtracting AFTER.TXT, OK   \n     2 file(s)\n");
    EXPECT_EQ(sfx.list(), (std::vector<std::string>{"AFTER.TXT", "D/"}));
}

// ESC with a screen command and a title sequence, CR, BS, DEL and LF (which would
// forge a line of its own).
const std::string kRawName = "a\x1b[2J\x1b]0;t\x07" "b\rc\bd\x7f" "e\n, OK   .TXT";
const std::string kShownName = "a?[2J?]0;t?b?c?d?e?, OK   .TXT";

TEST(HostileMembers, NamesReachTheTerminalWithTheirControlBytesShownAsQuestionMarks) {
    pack::MemberSpec file = stored(kRawName, "x");
    pack::MemberSpec nested = stored("d\x1b" "ir\\f.txt", "f");
    SfxRunner sfx(archive_of({file, nested}));
    const std::string dir_shown = "d?ir\\f.txt";

    test::RunResult x = sfx.run({"-w", "-i"}, [] {
        test::RunOptions o;
        o.input = "y\n";
        return o;
    }());
    EXPECT_EQ(x.out, heading(sfx, "") + "Extracting " + kShownName + ", OK   \n" + dir_shown +
                         ", Create this directory? Extracting " + dir_shown + ", OK   \n     2 file(s)\n");
    // The names on disk are the stored ones.
    EXPECT_EQ(sfx.read(kRawName), "x");
    EXPECT_EQ(sfx.read("d\x1b" "ir/f.txt"), "f");

    test::RunResult t = sfx.run({"-t", "-i"});
    EXPECT_EQ(t.out, heading(sfx, "") + "Testing " + kShownName + ", OK   \nTesting " + dir_shown +
                         ", OK   \n     2 file(s)\n");

    test::RunResult n = sfx.run({"-y", "-i", "-n"});
    EXPECT_EQ(n.out, heading(sfx, "") + kShownName + " exists, Skipped " + kShownName + "\n" + dir_shown +
                         "   exists, Skipped " + dir_shown + "\n     0 file(s)\n");

    test::RunResult into = sfx.run({"-y", "-i", "-o", "in\x1b" "st\\"});
    EXPECT_EQ(into.out, heading(sfx, "") + "Extracting " + kShownName + " to in?st\\" + kShownName + ", OK   \n" +
                            "Extracting " + dir_shown + "   to in?st\\" + dir_shown + ", OK   \n     2 file(s)\n");

    for (const char* command : {"-l", "-v"}) {
        test::RunResult l = sfx.run({command});
        EXPECT_NE(l.out.find(command[1] == 'l' ? "e?, OK   .TXT" : kShownName), std::string::npos) << command;
        for (const char raw : {'\x1b', '\r', '\b', '\x7f', '\x07'})
            EXPECT_EQ(l.out.find(raw), std::string::npos) << command << " " << static_cast<int>(raw);
        EXPECT_EQ(l.out.find("e\n"), std::string::npos) << command;
    }

    // "Can't open": a directory stands where the file goes.
    fs::remove(sfx.dir() / kRawName);
    fs::create_directory(sfx.dir() / kRawName);
    test::RunResult cant = sfx.run({"-y", "-i", "-o"});
    EXPECT_EQ(cant.exit_code, 1);
    EXPECT_EQ(cant.out, heading(sfx, "") + "Can't open " + kShownName + "\nSkipped " + kShownName + "\n" +
                            "Extracting " + dir_shown + ", OK   \n     1 file(s)\n" + fatal("Found     1 error(s)!"));
}

TEST(HostileMembers, ADirectoryMemberThatCantBeMadeIsAnErrorAndNotExtracted) {
    const std::string too_long(300, 'L');  // longer than any name the system takes
    SfxRunner sfx(archive_of({pack::directory_member("APP"), pack::directory_member(too_long + "\\"),
                              pack::directory_member("MADE")}));
    pack::write_file(sfx.dir() / "APP", std::vector<uint8_t>{'f'});
    test::RunResult r = sfx.run({"-y", "-i"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "") + "Can't make directory APP\nSkipped APP\n" + "Can't make directory " +
                         too_long + "\nSkipped " + too_long + "\\\n" + "Extracting MADE, OK   \n     1 file(s)\n" +
                         fatal("Found     2 error(s)!"));
    EXPECT_EQ(sfx.list(), (std::vector<std::string>{"APP", "MADE/"}));
}

}  // namespace
}  // namespace qov::e2e
