// Stored paths that try to leave the install directory: absolute paths, drives, a
// drive behind a separator, and dot-dot components, under commands X and E. Each is
// either confined below the install directory or refused; nothing is written outside.
#include <gtest/gtest.h>

#include <unistd.h>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;
namespace fs = std::filesystem;

struct HostilePath {
    std::string name;
    uint8_t host;
    std::optional<uint16_t> filespec_pos;  // only read for hosts that are not DOS-like
    const char* command;
    std::string printed;                // the member's line(s)
    std::vector<std::string> files;     // what the run leaves below work/
    bool refused;
};

TEST(HostilePaths, AreConfinedOrRefused) {
    // A name that would land in the root directory if a drive prefix survived.
    const std::string escape = "qov-escape-" + std::to_string(::getpid()) + ".txt";
    const std::string refused = "Path outside target directory, ";
    const HostilePath cases[] = {
        {"/tmp/qov-x", 2, 0, "-x", "Extracting \\tmp\\qov-x   to tmp\\qov-x, OK   \n", {"tmp/", "tmp/qov-x"}, false},
        {"C:\\x.txt", 0, {}, "-x", "Extracting C:\\x.txt     to x.txt, OK   \n", {"x.txt"}, false},
        {"C:x.txt", 0, {}, "-x", "Extracting C:x.txt      to x.txt, OK   \n", {"x.txt"}, false},
        {"\\C:\\" + escape, 0, {}, "-x", "Extracting \\C:\\" + escape + " to " + escape + ", OK   \n", {escape}, false},
        {"C:C:\\" + escape, 0, {}, "-x", "Extracting C:C:\\" + escape + " to " + escape + ", OK   \n", {escape}, false},
        {"..", 0, {}, "-x", refused + "Skipped ..\n", {}, true},
        {"..\\x", 0, {}, "-x", refused + "Skipped ..\\x\n", {}, true},
        {"a/../../b", 2, 0, "-x", refused + "Skipped a\\..\\..\\b\n", {}, true},
        {"a\\..\\b", 0, {}, "-x", refused + "Skipped a\\..\\b\n", {}, true},
        {"C:..\\x", 0, {}, "-x", refused + "Skipped C:..\\x\n", {}, true},
        // Command E looks only at the file-name part: a dot-dot before it is dropped
        // with the rest of the directory part.
        {"a\\..\\b", 0, {}, "-e", "Extracting a\\..\\b       to b, OK   \n", {"b"}, false},
        {"d/../../x", 2, 2, "-e", refused + "Skipped d\\..\\..\\x\n", {}, true},
        {"x/..", 2, 2, "-e", refused + "Skipped x\\..\n", {}, true},
        {"d//abs", 2, 2, "-e", "Extracting d\\\\abs       to abs, OK   \n", {"abs"}, false},
    };
    for (const HostilePath& c : cases) {
        pack::MemberSpec m = stored(c.name, "h");
        m.host_os = c.host;
        m.filespec_pos = c.filespec_pos;
        SfxRunner sfx(archive_of({m}));
        fs::create_directory(sfx.dir() / "work");
        test::RunOptions o;
        o.cwd = sfx.dir() / "work";
        test::RunResult r = sfx.run({c.command, "-y", "-i"}, o);
        const std::string what = c.name + " " + c.command;
        EXPECT_EQ(r.exit_code, c.refused ? 1 : 0) << what;
        EXPECT_EQ(r.out, heading(sfx, "") + c.printed + (c.refused ? "     0 file(s)\n" + fatal("Found     1 error(s)!")
                                                                   : "     1 file(s)\n"))
            << what;
        EXPECT_EQ(test::list_tree(sfx.dir() / "work"), c.files) << what;
        EXPECT_EQ(sfx.list().size(), c.files.size() + 1) << what;  // work/ and what it holds
        std::error_code ec;
        if (fs::remove(fs::path("/") / escape, ec)) ADD_FAILURE() << what << " wrote into the root directory";
    }
}

TEST(HostilePaths, ConfinedBelowTheInstallDirectoryToo) {
    pack::MemberSpec abs = stored("/etc/qov-x", "h");
    abs.host_os = 2;
    abs.filespec_pos = 0;
    SfxRunner sfx(archive_of({abs, stored("C:\\D.TXT", "d"), stored("OK\\..\\..\\NO.TXT", "n")}));
    test::RunResult r = sfx.run({"-y", "-i", "out\\"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting \\etc\\qov-x   to out\\etc\\qov-x, OK   \n" +
                         "Extracting C:\\D.TXT     to out\\D.TXT, OK   \n" +
                         "Path outside target directory, Skipped OK\\..\\..\\NO.TXT\n     2 file(s)\n" +
                         fatal("Found     1 error(s)!"));
    EXPECT_EQ(sfx.list(), (std::vector<std::string>{"out/", "out/D.TXT", "out/etc/", "out/etc/qov-x"}));
}

}  // namespace
}  // namespace qov::e2e
