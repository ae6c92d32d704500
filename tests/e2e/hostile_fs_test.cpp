// What the file system already holds where members go, on real self-extractors: links
// to files and directories outside, dangling links, hard links and FIFOs are replaced
// as entries and never written through; a member that fails (bad CRC, archive cut
// short, full disk) never destroys the file it would replace; a file-size limit is a
// full disk, and the programs the run starts get SIGXFSZ's default back.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;
namespace fs = std::filesystem;

const uint32_t kMemberStamp = pack::dos_timestamp(2001, 2, 3, 4, 5, 6);
constexpr std::time_t kOutsideTime = 1000000000;  // 2001-09-09

// A stored member dated kMemberStamp.
pack::MemberSpec member(const std::string& name, const std::string& content) {
    pack::MemberSpec m = stored(name, content);
    m.timestamp = kMemberStamp;
    return m;
}

test::RunResult run_utc(const SfxRunner& sfx, std::vector<std::string> args, const std::string& input = "") {
    test::RunOptions o;
    o.env = utc_environment();
    o.input = input;
    o.timeout = std::chrono::seconds(10);
    return sfx.run(std::move(args), o);
}

void write_text(const fs::path& path, const std::string& text) {
    pack::write_file(path, std::vector<uint8_t>(text.begin(), text.end()));
}

// The entries of a directory, without following anything, sorted.
std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(HostileFileSystem, ALinkToAFileOutsideIsReplacedNotWrittenThrough) {
    test::TempDir outside;
    write_text(outside.path() / "victim.txt", "precious");
    chmod((outside.path() / "victim.txt").c_str(), 0644);
    set_times(outside.path() / "victim.txt", kOutsideTime);
    pack::MemberSpec m = member("victim.txt", "evil");
    m.file_mode = kAttrReadOnly;
    SfxRunner sfx(archive_of({m}));
    fs::create_symlink(outside.path() / "victim.txt", sfx.dir() / "victim.txt");

    test::RunResult r = run_utc(sfx, {"-y", "-i"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting victim.txt, OK   \n     1 file(s)\n");
    // The link is gone; in its place the member, with its time and its read-only bit.
    EXPECT_FALSE(fs::is_symlink(sfx.dir() / "victim.txt"));
    EXPECT_EQ(sfx.read("victim.txt"), "evil");
    EXPECT_EQ(mtime_of(sfx.dir() / "victim.txt"), utc_seconds(kMemberStamp));
    EXPECT_EQ(permission_bits(sfx.dir() / "victim.txt") & 0222, 0u);
    // The file it pointed to has its contents, time and permissions.
    EXPECT_EQ(test::read_text(outside.path() / "victim.txt"), "precious");
    EXPECT_EQ(mtime_of(outside.path() / "victim.txt"), kOutsideTime);
    EXPECT_EQ(permission_bits(outside.path() / "victim.txt"), 0644u);
    EXPECT_EQ(names_in(sfx.dir()), (std::vector<std::string>{"setup.run", "victim.txt"}));
}

TEST(HostileFileSystem, AnExistingLinksOwnTimeDecidesUpdateNotItsTargets) {
    test::TempDir outside;
    write_text(outside.path() / "new.txt", "newer outside");
    set_times(outside.path() / "new.txt", utc_seconds(kMemberStamp) + 86400);
    SfxRunner sfx(archive_of({member("a.txt", "member")}));
    fs::create_symlink(outside.path() / "new.txt", sfx.dir() / "a.txt");
    const std::time_t older = utc_seconds(kMemberStamp) - 86400;
    const struct timespec old_times[2] = {{older, 0}, {older, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, (sfx.dir() / "a.txt").c_str(), old_times, AT_SYMLINK_NOFOLLOW), 0);
    test::RunResult r = run_utc(sfx, {"-y", "-i", "-u"});
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting a.txt, OK   \n     1 file(s)\n");
    EXPECT_EQ(sfx.read("a.txt"), "member");
    EXPECT_EQ(test::read_text(outside.path() / "new.txt"), "newer outside");
}

TEST(HostileFileSystem, ALinkToADirectoryOutsideRefusesTheMember) {
    test::TempDir outside;
    pack::MemberSpec dir = pack::directory_member("linkdir");
    dir.timestamp = kMemberStamp;
    SfxRunner sfx(archive_of({member("linkdir\\x", "x"), member("linkdir\\sub\\y", "y"), dir, member("ok.txt", "k")}));
    fs::create_directory_symlink(outside.path(), sfx.dir() / "linkdir");
    test::RunResult r = run_utc(sfx, {"-y", "-i"});
    EXPECT_EQ(r.exit_code, 1);
    const std::string refused = "Path outside target directory, Skipped ";
    EXPECT_EQ(r.out, heading(sfx, "") + refused + "linkdir\\x\n" + refused + "linkdir\\sub\\y\n" + refused +
                         "linkdir\n" + "Extracting ok.txt, OK   \n     1 file(s)\n" + fatal("Found     3 error(s)!"));
    EXPECT_TRUE(names_in(outside.path()).empty());
    EXPECT_TRUE(fs::is_symlink(sfx.dir() / "linkdir"));
}

TEST(HostileFileSystem, AnInstallDirectoryThatIsALinkIsFollowed) {
    SfxRunner sfx(archive_of({member("sub\\a.txt", "a")}));
    fs::create_directory(sfx.dir() / "real");
    fs::create_directory_symlink(sfx.dir() / "real", sfx.dir() / "inst");
    test::RunResult r = run_utc(sfx, {"-y", "-i", "inst\\"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting sub\\a.txt    to inst\\sub\\a.txt, OK   \n     1 file(s)\n");
    EXPECT_EQ(test::read_text(sfx.dir() / "real/sub/a.txt"), "a");
}

TEST(HostileFileSystem, ADanglingLinkNeverMakesAFileOutside) {
    test::TempDir outside;
    const fs::path made = outside.path() / "made.txt";
    SfxRunner sfx(archive_of({member("new.txt", "n")}));
    fs::create_symlink(made, sfx.dir() / "new.txt");
    // With N it is an existing entry, and it is left as it is.
    test::RunResult n = run_utc(sfx, {"-y", "-i", "-n"});
    EXPECT_EQ(n.exit_code, 0);
    EXPECT_EQ(n.out, heading(sfx, "") + "new.txt      exists, Skipped new.txt\n     0 file(s)\n");
    EXPECT_TRUE(fs::is_symlink(sfx.dir() / "new.txt"));
    // Overwritten, the link itself is replaced.
    test::RunResult y = run_utc(sfx, {"-y", "-i"});
    EXPECT_EQ(y.out, heading(sfx, "") + "Extracting new.txt, OK   \n     1 file(s)\n");
    EXPECT_FALSE(fs::is_symlink(sfx.dir() / "new.txt"));
    EXPECT_EQ(sfx.read("new.txt"), "n");
    EXPECT_FALSE(fs::exists(made));
}

TEST(HostileFileSystem, AHardLinksOtherNameKeepsTheOldContents) {
    test::TempDir outside;
    SfxRunner sfx(archive_of({member("a.txt", "new")}));
    write_text(sfx.dir() / "a.txt", "old");
    chmod((sfx.dir() / "a.txt").c_str(), 0750);
    fs::create_hard_link(sfx.dir() / "a.txt", sfx.dir() / "other.txt");
    test::RunResult r = run_utc(sfx, {"-y", "-i"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(sfx.read("a.txt"), "new");
    EXPECT_EQ(sfx.read("other.txt"), "old");
    // The file that was replaced passes its permission bits on.
    EXPECT_EQ(permission_bits(sfx.dir() / "a.txt"), 0750u);
    EXPECT_EQ(fs::hard_link_count(sfx.dir() / "a.txt"), 1u);
}

TEST(HostileFileSystem, AFifoIsReplacedAndNeverOpened) {
    SfxRunner sfx(archive_of({member("pipe.txt", "data"), member("keep.txt", "k")}));
    ASSERT_EQ(mkfifo((sfx.dir() / "pipe.txt").c_str(), 0644), 0);
    ASSERT_EQ(mkfifo((sfx.dir() / "keep.txt").c_str(), 0644), 0);
    // The question comes first; a FIFO kept stays a FIFO.
    test::RunResult r = run_utc(sfx, {"-w", "-i"}, "y\nn\n");
    EXPECT_FALSE(r.timed_out);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, heading(sfx, "") + "pipe.txt     is same or newer, Overwrite? Extracting pipe.txt, OK   \n" +
                         "keep.txt     is same or newer, Overwrite? Skipped keep.txt\n     1 file(s)\n");
    ASSERT_TRUE(fs::is_regular_file(fs::symlink_status(sfx.dir() / "pipe.txt")));  // a FIFO would block the read
    EXPECT_EQ(sfx.read("pipe.txt"), "data");
    EXPECT_TRUE(fs::is_fifo(sfx.dir() / "keep.txt"));
}

TEST(HostileFileSystem, AMemberWithABadCrcKeepsTheFileItWouldReplace) {
    pack::MemberSpec bad = member("good.txt", "damaged");
    bad.file_crc = 0x12345678;
    pack::MemberSpec fresh = member("fresh.txt", "damaged too");
    fresh.file_crc = 0x12345678;
    SfxRunner sfx(archive_of({bad, fresh}));
    write_text(sfx.dir() / "good.txt", "good");
    set_times(sfx.dir() / "good.txt", kOutsideTime);
    test::RunResult r = run_utc(sfx, {"-y", "-i"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting good.txt, Data error!\nExtracting fresh.txt, Data error!\n" +
                         "     2 file(s)\n" + fatal("Found     2 error(s)!"));
    EXPECT_EQ(sfx.read("good.txt"), "good");
    EXPECT_EQ(mtime_of(sfx.dir() / "good.txt"), kOutsideTime);
    // Where no file was, the damaged one is left, stamped.
    EXPECT_EQ(sfx.read("fresh.txt"), "damaged too");
    EXPECT_EQ(mtime_of(sfx.dir() / "fresh.txt"), utc_seconds(kMemberStamp));
    EXPECT_EQ(names_in(sfx.dir()), (std::vector<std::string>{"fresh.txt", "good.txt", "setup.run"}));
}

TEST(HostileFileSystem, AMemberCutOffAtTheEndKeepsTheFileItWouldReplace) {
    pack::MemberSpec cut = member("CUT.BIN", std::string(60000, 'c'));
    cut.compressed_size = 100000;  // more than the archive holds
    pack::ArchiveBuilder b;
    b.main(main_header()).member(cut);
    SfxRunner sfx(b.bytes());
    write_text(sfx.dir() / "CUT.BIN", "old");
    test::RunResult r = run_utc(sfx, {"-y", "-i"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting CUT.BIN, " + fatal("Can't read file!  Damaged file?"));
    EXPECT_EQ(sfx.read("CUT.BIN"), "old");
    EXPECT_EQ(names_in(sfx.dir()), (std::vector<std::string>{"CUT.BIN", "setup.run"}));
}

// A full disk, by a file-size limit: with SIGXFSZ ignored by whoever started the run,
// and with the signal at its default, which would kill the run at the first write past
// the limit if it did not handle it.
TEST(HostileFileSystem, AFullDiskKeepsTheFileItWouldReplaceWhateverSigxfszIs) {
    for (const bool signal_default : {false, true}) {
        SfxRunner sfx(archive_of({member("BIG.BIN", std::string(70000, 'b')), member("NEW.BIN", "never")}));
        write_text(sfx.dir() / "BIG.BIN", "old");
        test::RunOptions o;
        o.file_size_limit = 1000;
        o.file_size_signal_default = signal_default;
        test::RunResult r = sfx.run({"-y", "-i"}, o);
        EXPECT_EQ(r.signal, 0) << signal_default;
        EXPECT_EQ(r.exit_code, 1) << signal_default;
        EXPECT_EQ(r.out, heading(sfx, "") + "Extracting BIG.BIN, " + fatal("Can't write file!  Disk full?"))
            << signal_default;
        EXPECT_EQ(sfx.read("BIG.BIN"), "old") << signal_default;
        EXPECT_EQ(names_in(sfx.dir()), (std::vector<std::string>{"BIG.BIN", "setup.run"})) << signal_default;
    }
}

TEST(HostileFileSystem, ANewFileCutByTheLimitIsRemovedUnderTheDefaultSigxfsz) {
    SfxRunner sfx(archive_of({member("FIRST.TXT", "fits"), member("BIG.BIN", std::string(1500, 'b'))}));
    test::RunOptions o;
    o.file_size_limit = 1000;
    o.file_size_signal_default = true;
    test::RunResult r = sfx.run({"-y", "-i"}, o);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, heading(sfx, "") + "Extracting FIRST.TXT, OK   \nExtracting BIG.BIN, " +
                         fatal("Can't write file!  Disk full?"));
    EXPECT_EQ(sfx.list(), std::vector<std::string>{"FIRST.TXT"});
}

// The final command and the display program run with SIGXFSZ at its default: a write
// past the limit kills them (exit status 128 + 25 as the shell reports it).
TEST(HostileFileSystem, ProgramsTheRunStartsGetTheDefaultSigxfszBack) {
    test::TempDir bin;
    const fs::path log = bin.path() / "status.log";
    const fs::path program = bin.path() / "QOV$DISP.EXE";
    std::ofstream(program) << "#!/bin/sh\n(head -c 5000 /dev/zero > \"$SCRATCH/disp.$$\") 2>/dev/null\n"
                              "echo \"display $?\" >> \"$STATUS_LOG\"\nrm -f \"$SCRATCH/disp.$$\"\n";
    chmod(program.c_str(), 0755);
    SfxRunner sfx(archive_of({member("A.TXT", "a")}));
    test::RunOptions o;
    o.file_size_limit = 1000;
    o.env = {{"PATH", bin.path().string() + ":/usr/bin:/bin"}, {"STATUS_LOG", log.string()},
             {"SCRATCH", bin.path().string()}};
    o.input = "y\n";
    test::RunResult r = sfx.run({"-y", "-d", "-!(head -c 5000 /dev/zero > big) 2>/dev/null; echo \"command $?\" >> \"$STATUS_LOG\""}, o);
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string status = test::read_text(log);
    EXPECT_NE(status.find("display 153\n"), std::string::npos) << status;
    EXPECT_EQ(status.find("display 1\n"), std::string::npos) << status;
    EXPECT_NE(status.find("command 153\n"), std::string::npos) << status;
}

}  // namespace
}  // namespace qov::e2e
