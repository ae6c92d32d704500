// The conventions of the platform: --help and --version as whole arguments, a
// target directory typed without its final '/', and what `cmake --install` puts
// where, manual pages included.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <set>
#include <sys/stat.h>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::RunResult;
using test::SfxRunner;
namespace fs = std::filesystem;

TEST(Conventions, HelpAndVersionAsWholeArgumentsExitZero) {
    SfxRunner sfx(archive_of({stored("A.TXT", "a")}));
    // The output of -? is the reference for --help below, so the test stops here if that run
    // fails.
    const RunResult help = sfx.run({"-?"});
    ASSERT_EQ(help.exit_code, 0);
    // The whole-word form wins whether it stands alone, behind another switch or before one.
    for (std::vector<std::string> args : {std::vector<std::string>{"--help"}, {"-y", "--help"}, {"--help", "-q"}}) {
        SCOPED_TRACE(args[0]);
        const RunResult r = sfx.run(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, help.out);
    }
    for (std::vector<std::string> args : {std::vector<std::string>{"--version"}, {"-l", "--version"}}) {
        const RunResult r = sfx.run(args);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, "setup.run (QOVSFX) 2.71\n");
        EXPECT_EQ(r.err, "");
    }
    // Behind "--" it is a file specification; anything longer is still a bad switch.
    RunResult r = sfx.run({"-l", "--", "--help"});
    EXPECT_EQ(r.exit_code, 0);
    // Taken as a file specification, "--help" matches no member, which is an empty listing and not
    // an error.
    EXPECT_EQ(r.out, heading(sfx, "") + "     0 file(s)\n");
    r = sfx.run({"--helpme"});
    EXPECT_EQ(r.exit_code, 1);
    // 25 is the length of "Bad switch or command: -\n" with its line end; only the banner and this
    // line are compared, not what follows them.
    EXPECT_EQ(r.out.substr(0, banner().size() + 25), banner() + "Bad switch or command: -\n");
}

TEST(Conventions, ASpecificationThatNamesADirectoryAndMatchesNothingIsAnError) {
    const std::vector<pack::MemberSpec> members = {stored("A.TXT", "a"), stored("B.TXT", "b")};
    const std::string hint = "No file matched opt/app, a directory: to install into it, end it with '/' (opt/app/)\n";
    struct Case {
        std::vector<std::string> args;
        std::string tail;  // behind the heading
        int exit_code;
        std::vector<std::string> files;  // what the run leaves, beside opt/app/
    } cases[] = {
        {{"-yi", "opt/app"}, "     0 file(s)\n" + hint + fatal("Found     1 error(s)!"), 1, {}},
        {{"-yi", "A.TXT", "opt/app"},
         "Extracting A.TXT, OK   \n     1 file(s)\n" + hint + fatal("Found     1 error(s)!"), 1,
         {"A.TXT"}},
        // With its '/', it is the target directory.
        {{"-yi", "opt/app/", "B.TXT"}, "Extracting B.TXT        to opt/app/B.TXT, OK   \n     1 file(s)\n", 0,
         {"opt/app/B.TXT"}},
        // No such directory, or not an extraction: the selection rules as they are.
        {{"-yi", "opt/nothing"}, "     0 file(s)\n", 0, {}},
        {{"-l", "opt/app"}, "     0 file(s)\n", 0, {}},
        {{"-t", "opt/app"}, "     0 file(s)\n", 0, {}},
    };
    for (const Case& c : cases) {
        // The second argument labels a failure, so each case needs at least two arguments.
        SCOPED_TRACE(c.args[1]);
        SfxRunner sfx(archive_of(members));
        // opt/app has to exist before the run: the hint is given only for a specification that
        // names a real directory, which is why the opt/nothing case ends without an error.
        fs::create_directories(sfx.dir() / "opt/app");
        const RunResult r = sfx.run(c.args);
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.out, heading(sfx, "") + c.tail);
        std::vector<std::string> expected = {"opt/", "opt/app/"};
        expected.insert(expected.end(), c.files.begin(), c.files.end());
        // The expected names are put in the sorted order of the listing. For the second case
        // "A.TXT" moves ahead of "opt/" and "opt/app/", since capitals sort before small letters.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sfx.list(), expected);
    }
}

bool stripped(const fs::path& elf) {
    // An unstripped image names its symbol table among its section names.
    return test::read_text(elf).find(".symtab") == std::string::npos;
}

// True when a tag line of the page (an indented line that begins with '-') names the
// switch, standing alone.
bool has_tag(const std::string& text, const std::string& name) {
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("       -", 0) != 0) continue;
        // Each occurrence is tried, because the first may lie inside a longer switch: "-h" is
        // found within "--help", but a '-' stands before it, so the search goes on one character
        // further.
        for (size_t at = line.find(name); at != std::string::npos; at = line.find(name, at + 1)) {
            const size_t end = at + name.size();
            // Reading the character before is in range: the line opens with seven spaces and the
            // names looked for begin with '-', so a match is at index 7 or later.
            const bool starts = line[at - 1] == ' ';
            const bool ends = end == line.size() || line[end] == ' ' || line[end] == ',' || line[end] == '=';
            if (starts && ends) return true;
        }
    }
    return false;
}

// Text of a manual page as a terminal shows it, plain ASCII.
std::string rendered(const fs::path& page, std::string* warnings) {
    test::RunOptions o;
    // -ww turns on all of groff's warnings, which arrive on the error stream. The -P option hands
    // -cbou to the terminal driver, which then leaves out colour escapes and overstriking; with
    // them, a search for a plain heading or switch would miss bold text.
    o.args = {"-man", "-ww", "-Tascii", "-P-cbou", page.string()};
    const RunResult r = test::run_process("/usr/bin/groff", o);
    EXPECT_EQ(r.exit_code, 0);
    *warnings = r.err;
    return r.out;
}

TEST(Conventions, InstallPutsStrippedProgramsManualPagesAndTheReadme) {
    test::TempDir prefix;
    test::RunOptions o;
    o.args = {"--install", QOV_BINARY_DIR, "--prefix", prefix.path().string()};
    o.timeout = std::chrono::seconds(120);
    RunResult r = test::run_process("/usr/bin/cmake", o);
    // Everything below looks into the installed tree, so a failed install ends the test and shows
    // cmake's own output.
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    for (const char* program : {"qovsfx", "qovpack", "qovx"}) {
        SCOPED_TRACE(program);
        const fs::path path = prefix.path() / "bin" / program;
        ASSERT_TRUE(fs::exists(path));
        EXPECT_EQ(::access(path.c_str(), X_OK), 0);
        EXPECT_TRUE(stripped(path));
        EXPECT_TRUE(fs::exists(prefix.path() / "share/man/man1" / (std::string(program) + ".1")));
    }
    EXPECT_EQ(test::read_text(prefix.path() / "share/doc/qovsfx/README.md"),
              test::read_text(fs::path(QOV_SOURCE_DIR) / "README.md"));
    // The installed packer finds the installed stub beside it.
    test::RunOptions pack;
    pack.args = {"-q", "-o", (prefix.path() / "setup.run").string(), QOV_SOURCE_DIR "/sample/app"};
    r = test::run_process(prefix.path() / "bin/qovpack", pack);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    test::RunOptions run;
    // Testing the new installer runs the stub that was packed into it, so an exit code of 0 covers
    // the installed packer and stub together.
    run.args = {"-t"};
    EXPECT_EQ(test::run_process(prefix.path() / "setup.run", run).exit_code, 0);
}

TEST(Conventions, ManualPagesFormatCleanlyAndDescribeEverySwitch) {
    const fs::path man = fs::path(QOV_SOURCE_DIR) / "man";
    struct Page {
        const char* name;
        std::vector<std::string> switches;
    } pages[] = {
        {"qovsfx", {"-e", "-x", "-l", "-v", "-t", "-a", "-b", "-c", "-d", "-f", "-gpassword", "-i", "-j", "-k",
                    "-m", "-n", "-o", "-p", "-s", "-u", "-w", "-y", "-!command", "-*", "-?, -h, --help",
                    "--version"}},
        {"qovx", {"-e", "-x", "-l", "-v", "-t", "-a", "-b", "-c", "-d", "-f", "-gpassword", "-i", "-j", "-k", "-m",
                  "-n", "-o", "-p", "-s", "-u", "-w", "-y", "-!", "-*", "-?, --help", "--version"}},
        {"qovpack", {}},
    };
    // Every option that qovpack's help names.
    test::RunOptions help;
    help.args = {"--help"};
    // The switches of qovpack are taken from its live help text, so an option added there without
    // a tag in the manual page fails this test.
    const std::string help_text = test::run_process(QOVPACK_PATH, help).out;
    std::set<std::string> options;
    // Group 2 is the option itself: one or two dashes, a letter or digit, then small letters and
    // dashes, so "--name=VALUE" would give "--name". The loop below keeps it only behind two
    // spaces or a comma and a space, as in an option column; one mentioned within a sentence,
    // behind a single space, is passed over.
    const std::regex option("(^|[ ,])(--?[a-zA-Z0-9][a-z-]*)");
    for (auto it = std::sregex_iterator(help_text.begin(), help_text.end(), option); it != std::sregex_iterator(); ++it)
        if (help_text.compare(it->position(2) - 2, 2, "  ") == 0 || help_text.compare(it->position(2) - 2, 2, ", ") == 0)
            options.insert((*it)[2]);
    // Guards against a help layout that the pattern no longer fits: with few or no options found,
    // the check of the page would pass without testing much.
    ASSERT_GE(options.size(), 20u);
    // Index 2 is the qovpack entry, left empty above; the order of the pages must stay in step
    // with it.
    pages[2].switches.assign(options.begin(), options.end());

    for (const Page& page : pages) {
        SCOPED_TRACE(page.name);
        const fs::path file = man / (std::string(page.name) + ".1");
        std::string warnings;
        const std::string text = rendered(file, &warnings);
        EXPECT_EQ(warnings, "");
        // A heading counts only when it fills a line from the left margin, so the same word within
        // the text does not satisfy the check.
        for (const char* section : {"NAME", "SYNOPSIS", "DESCRIPTION", "LINUX", "EXIT STATUS", "EXAMPLES"})
            EXPECT_NE(text.find(std::string("\n") + section + "\n"), std::string::npos) << section;
        // A tag is looked up as written in the table, so an entry such as "-?, -h, --help" must
        // stand on one line of the page in just that form.
        for (const std::string& s : page.switches)
            EXPECT_TRUE(has_tag(text, s)) << s;
        // The system's own reader takes it as well.
        test::RunOptions o;
        o.args = {"-l", file.string()};
        // A fixed width and locale keep the result independent of the caller's settings, and the
        // empty MAN_KEEP_FORMATTING lets man drop its formatting when it writes to a pipe, so the
        // plain search below can match.
        o.env = {{"MANWIDTH", "80"}, {"LANG", "C"}, {"MAN_KEEP_FORMATTING", ""}};
        const RunResult r = test::run_process("/usr/bin/man", o);
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.out.find("EXIT STATUS"), std::string::npos);
    }
}

}  // namespace
}  // namespace qov::e2e
