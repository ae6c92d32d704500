// Symbolic links and Unix records from hostile or unusual archives, made with the
// test archive writer and run through a real self-extractor: links that would leave
// the install directory are refused and counted, links come last so that no member is
// written through one, existing names follow the overwrite rules and are replaced,
// never followed, and a damaged record is never trusted.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;
namespace fs = std::filesystem;

// A link is an ordinary stored member whose data is the target text; only the type in its Unix
// record makes it a link. With that record damaged, the same bytes are a file's content.
pack::MemberSpec link_member(const std::string& name, const std::string& target) {
    pack::MemberSpec m = stored(name, target);
    m.extended_headers = {pack::unix_record_block({UnixType::kSymbolicLink, 0777, 1000000000, 5})};
    return m;
}

pack::MemberSpec file_with_record(const std::string& name, const std::string& content, uint16_t mode) {
    pack::MemberSpec m = stored(name, content);
    // The 7 is the nanosecond part of the time; a later test reads it back from the extracted
    // file.
    m.extended_headers = {pack::unix_record_block({UnixType::kRegular, mode, 1000000000, 7})};
    return m;
}

// lstat looks at the name itself, so a link with a missing target still counts. A name that
// doesn't exist gives false.
bool is_link(const fs::path& p) {
    struct stat st;
    return ::lstat(p.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

// The installer runs in dir()/inst, so that a link or file that escapes by one level
// shows up beside setup.run.
test::RunResult run_in_inst(const SfxRunner& sfx, std::vector<std::string> args, const std::string& input = "") {
    // Does no harm if the directory exists, so a test can put things into inst before calling
    // this.
    fs::create_directories(sfx.dir() / "inst");
    test::RunOptions o;
    o.cwd = sfx.dir() / "inst";
    o.input = input;
    return sfx.run(std::move(args), o);
}

TEST(UnixLinks, HostileLinksAreRefusedAndCountedAndNothingLandsOutside) {
    // An absolute target has to lie outside the temporary directory; the process id keeps test
    // processes running at the same time apart.
    const std::string outside = "/tmp/qov-link-escape-" + std::to_string(::getpid());
    pack::MemberSpec damaged = link_member("broken", "../../etc/passwd");
    // The number is an index into the member's extended headers, so this damages its one Unix
    // record.
    damaged.faults.damaged_extended = {0};
    // A target that climbs after a name is expected to be refused, because the name may itself be
    // a link. By its text c/l1/../.. ends in inst, but c/l1 leads to inst, so the climb ends above
    // it. For the same reason d/l3 is refused, although d/a/../../x reads as plain x.
    SfxRunner sfx(archive_of({
        link_member("abs", outside),
        link_member("up", "../x"),
        link_member("d/l3", "a/../../x"),
        link_member("dotdot", ".."),
        link_member("c/l1", ".."),          // the install directory itself: allowed
        link_member("l2", "c/l1/../.."),    // climbs through the first: refused
        link_member("c/e/l4", "../.."),     // allowed; a later member goes through its name
        file_with_record("c/e/l4/f.txt", "behind a link member", 0644),
        link_member("d/ok", "../real"),
        file_with_record("d/ok/g.txt", "in a directory, not through a link", 0600),
        damaged,
        link_member("good", "d/ok/g.txt"),
    }));
    test::RunResult r = run_in_inst(sfx, {"-y", "-i"});
    EXPECT_EQ(r.exit_code, 1);
    // Links are made after all files, so their refusals follow the last Extracting line. By then
    // files have turned c/e/l4 and d/ok into directories, and those links are skipped as existing
    // names. Only the five refused targets count as errors: abs, up, d\l3, dotdot and l2.
    EXPECT_EQ(r.out, heading(sfx, "") +
                         "Extracting abs, OK   \n"
                         "Extracting up, OK   \n"
                         "Extracting d\\l3, OK   \n"
                         "Extracting dotdot, OK   \n"
                         "Extracting c\\l1, OK   \n"
                         "Extracting l2, OK   \n"
                         "Extracting c\\e\\l4, OK   \n"
                         "Extracting c\\e\\l4\\f.txt, OK   \n"
                         "Extracting d\\ok, OK   \n"
                         "Extracting d\\ok\\g.txt, OK   \n"
                         "Extracting broken, OK   \n"
                         "Extracting good, OK   \n"
                         "Path outside target directory, Skipped abs\n"
                         "Path outside target directory, Skipped up\n"
                         "Path outside target directory, Skipped d\\l3\n"
                         "Path outside target directory, Skipped dotdot\n"
                         "Path outside target directory, Skipped l2\n"
                         "c\\e\\l4       exists, Skipped c\\e\\l4\n"
                         "d\\ok         exists, Skipped d\\ok\n"
                         "    12 file(s)\n" +
                         fatal("Found     5 error(s)!"));
    // symlink_status doesn't follow links. A plain exists() would say no for a link whose target
    // is missing and so overlook one made here.
    EXPECT_FALSE(fs::exists(fs::symlink_status(outside)));
    // An x beside setup.run would show that "up" or "dotdot" had got out by one level.
    EXPECT_EQ(test::list_tree(sfx.dir()),
              (std::vector<std::string>{"inst/", "inst/broken", "inst/c/", "inst/c/e/", "inst/c/e/l4/",
                                        "inst/c/e/l4/f.txt", "inst/c/l1", "inst/d/", "inst/d/ok/", "inst/d/ok/g.txt",
                                        "inst/good", "setup.run"}));
    const fs::path inst = sfx.dir() / "inst";
    EXPECT_TRUE(is_link(inst / "c" / "l1"));
    EXPECT_EQ(fs::read_symlink(inst / "good"), "d/ok/g.txt");
    // Reads through the link, which shows that its target resolves from the link's own directory.
    EXPECT_EQ(sfx.read("inst/good"), "in a directory, not through a link");
    EXPECT_FALSE(is_link(inst / "broken")) << "a damaged record is not trusted: the target is a file's text";
    EXPECT_EQ(sfx.read("inst/broken"), "../../etc/passwd");
    // Mode 0600 has no group or other bits, so the usual umasks leave it unchanged and it can be
    // compared exactly.
    EXPECT_EQ(permission_bits(inst / "d" / "ok" / "g.txt"), 0600u);
}

TEST(UnixLinks, CommandESkipsLinksAndTooLongTargetsAreRefused) {
    SfxRunner sfx(archive_of({link_member("d/l", "x"), file_with_record("d/x", "x", 0644),
                              link_member("big", std::string(5000, 'a'))}));
    // Command E drops directories, so d/x is written as x. The overlong link is skipped for being
    // a link, and its length plays no part.
    test::RunResult e = run_in_inst(sfx, {"-e", "-y", "-i"});
    EXPECT_EQ(e.exit_code, 0) << "a link left out under E is a skip, not an error";
    EXPECT_EQ(e.out, heading(sfx, "") +
                         "Symbolic link needs command X, Skipped d\\l\n"
                         "Extracting d\\x          to x, OK   \n"
                         "Symbolic link needs command X, Skipped big\n"
                         "     1 file(s)\n");
    EXPECT_EQ(test::list_tree(sfx.dir() / "inst"), (std::vector<std::string>{"x"}));
    // Under X the length does matter: 5000 bytes is more than the 4096 of PATH_MAX on Linux. The
    // link is refused, counted as an error and not counted as a file.
    test::RunResult x = sfx.run({"-x", "-y", "-i", "big"});
    EXPECT_EQ(x.out, heading(sfx, "") + "Link target too long, Skipped big\n     0 file(s)\n" +
                         fatal("Found     1 error(s)!"));
}

// What is already at the link's name: a file with a second hard link, a link that
// points outside, or a directory. Replaced by a rename where the overwrite rules allow
// it; nothing is ever written through what was there.
TEST(UnixLinks, AnExistingNameFollowsTheOverwriteRulesAndIsReplacedNeverFollowed) {
    enum class There { kFile, kLinkOutside, kDirectory };
    // `printed` is the output after the heading, and `replaced` tells whether l must be the new
    // link afterwards.
    struct Case {
        There there;
        std::vector<std::string> switches;
        std::string input;
        std::string printed;
        bool replaced;
    };
    const std::string made = "Extracting l, OK   \n     1 file(s)\n";
    // Together the cases cover replacing without a question, both answers to the question, keeping
    // under -n, and a directory. A rename can't put a link in a directory's place, so that failure
    // appears after the member's OK, and the run reports both one file and one error.
    const Case cases[] = {
        {There::kFile, {"-y"}, "", made, true},
        {There::kLinkOutside, {"-o"}, "", made, true},
        {There::kFile, {}, "y\n", "l            is same or newer, Overwrite? Extracting l, OK   \n     1 file(s)\n",
         true},
        {There::kFile, {}, "n\n", "l            is same or newer, Overwrite? Skipped l\n     0 file(s)\n", false},
        {There::kLinkOutside, {"-n"}, "", "l            exists, Skipped l\n     0 file(s)\n", false},
        {There::kDirectory, {"-y"}, "", "Extracting l, OK   \nCan't make link l\n     1 file(s)\n" +
                                            fatal("Found     1 error(s)!"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.switches) + " " + std::to_string(static_cast<int>(c.there)));
        // The target t doesn't exist, so making the link must not depend on finding it.
        SfxRunner sfx(archive_of({link_member("l", "t")}));
        const fs::path inst = sfx.dir() / "inst";
        fs::create_directories(inst);
        const fs::path outside = sfx.dir() / "outside.txt";
        pack::write_file(outside, std::vector<uint8_t>{'k', 'e', 'e', 'p'});
        if (c.there == There::kFile) {
            pack::write_file(inst / "l", std::vector<uint8_t>{'o', 'l', 'd'});
            // The second name shares the old file's data. Writing into l would change l.hard as
            // well, while a rename leaves it with its old text.
            fs::create_hard_link(inst / "l", inst / "l.hard");
        } else if (c.there == There::kLinkOutside) {
            // The link leads to a real file with known text, so anything written through it would
            // be noticed.
            fs::create_symlink(outside, inst / "l");
        } else {
            fs::create_directory(inst / "l");
        }
        std::vector<std::string> args = {"-w", "-i"};
        args.insert(args.end(), c.switches.begin(), c.switches.end());
        test::RunResult r = run_in_inst(sfx, args, c.input);
        EXPECT_EQ(r.out, heading(sfx, "") + c.printed);
        // Being a link is not enough: in the -n case l is still the old link to outside.txt, so
        // the target is compared too.
        EXPECT_EQ(is_link(inst / "l") && fs::read_symlink(inst / "l") == "t", c.replaced);
        EXPECT_EQ(sfx.read("outside.txt"), "keep");
        if (c.there == There::kFile) {
            EXPECT_EQ(sfx.read("inst/l.hard"), "old");
        }
        if (c.there == There::kDirectory) {
            EXPECT_TRUE(fs::is_directory(fs::symlink_status(inst / "l")));
        }
        // l and l.hard for the file case, otherwise l alone. A temporary name left over from the
        // rename would raise the count.
        EXPECT_EQ(test::list_tree(inst).size(), c.there == There::kFile ? 2u : 1u) << "nothing left beside";
    }
}

TEST(UnixLinks, ADamagedRecordIsToldUnderSwitchKAndNeverApplied) {
    // The record asks for setuid and full access, so applying it in spite of the damage would show
    // in the mode bits.
    pack::MemberSpec m = file_with_record("f", "data", 04777);
    m.faults.damaged_extended = {0};
    SfxRunner sfx(archive_of({m}));
    test::RunResult t = sfx.run({"-t", "-k", "-i"});
    EXPECT_EQ(t.out, heading(sfx, "") + "Testing f, Damaged Unix record ignored,          4 bytes, OK   \n     1 file(s)\n");
    // A DOS time carries no time zone, so the run gets a UTC environment to make the expected file
    // time the same on every machine.
    test::RunResult x = sfx.run({"-y", "-k", "-i"}, [] {
        test::RunOptions o;
        o.env = utc_environment();
        return o;
    }());
    EXPECT_EQ(x.out, heading(sfx, "") +
                         "Extracting f, \nDamaged Unix record ignored\nUnstoring              4 bytes, OK   \n"
                         "     1 file(s)\n");
    // As a reader without the record would: the DOS time, the umask's mode.
    EXPECT_EQ(mtime_of(sfx.dir() / "f"), utc_seconds(kStamp1999));
    // Only some bits are checked, since the rest depend on the umask: no special bit may be set,
    // and the owner must be able to write.
    EXPECT_EQ(permission_bits(sfx.dir() / "f") & 07000, 0u);
    EXPECT_NE(permission_bits(sfx.dir() / "f") & 0200, 0u);
}

TEST(UnixLinks, SpecialBitsAreNeverAppliedAndAReadOnlyModeIs) {
    SfxRunner sfx(archive_of({file_with_record("suid", "s", 06755), file_with_record("sticky", "t", 01644),
                              file_with_record("ro", "r", 0444)}));
    test::RunResult r = sfx.run({"-y", "-i"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const bool root = ::geteuid() == 0;
    // The umask can only be read by setting it, so it is set to 0 and put back at once. For root
    // the expected modes are not reduced by it.
    const unsigned mask = root ? 0 : [] { const mode_t m = ::umask(0); ::umask(m); return static_cast<unsigned>(m); }();
    // Of 06755 only the lower nine bits may remain: 0755 under a umask of 022, 0700 under 077.
    EXPECT_EQ(permission_bits(sfx.dir() / "suid"), 0755u & ~mask);
    EXPECT_EQ(permission_bits(sfx.dir() / "sticky"), 0644u & ~mask);
    EXPECT_EQ(permission_bits(sfx.dir() / "ro"), 0444u & ~mask);
    struct stat st {};
    ASSERT_EQ(::stat((sfx.dir() / "ro").c_str(), &st), 0);
    // A read-only file must still get its recorded time, down to the nanosecond.
    EXPECT_EQ(st.st_mtim.tv_sec, 1000000000);
    EXPECT_EQ(st.st_mtim.tv_nsec, 7);
}

// A link already in the install directory is not followed to make a link behind it.
TEST(UnixLinks, ALinkIsNeverMadeThroughADirectoryLinkAlreadyThere) {
    SfxRunner sfx(archive_of({link_member("pre/x", "y")}));
    fs::create_directories(sfx.dir() / "inst");
    fs::create_directories(sfx.dir() / "outside");
    // The target is relative to inst, so pre leads to the directory beside it, within the test's
    // own tree.
    fs::create_directory_symlink("../outside", sfx.dir() / "inst" / "pre");
    test::RunResult r = run_in_inst(sfx, {"-y", "-i"});
    // The member's name is harmless as text; the refusal comes from what pre is on disk. It is
    // found when links are made, after the Extracting line, and counts as an error.
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting pre\\x, OK   \nPath outside target directory, Skipped pre\\x\n"
                                        "     1 file(s)\n" + fatal("Found     1 error(s)!"));
    EXPECT_TRUE(fs::is_empty(sfx.dir() / "outside"));
}

}  // namespace
}  // namespace qov::e2e
