// qovpack run as a program on trees made by the tests; its output is parsed back
// with the test reader.
#include "format/crc32.h"
#include "format/unix_record.h"
#include "pack/archive_writer.h"
#include "pack/encode/compressor.h"
#include "pack/packer.h"
#include "pack/sfx.h"
#include "pack/tree.h"
#include "support/archive_reader.h"
#include "support/sfx_runner.h"
#include "support/synthetic_images.h"

#include <gtest/gtest.h>

#include <ctime>
#include <map>
#include <fstream>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utime.h>

namespace qov::test {
namespace {

using pack::Bytes;

void write(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
}

// Sets a file's modification time to a local date and time.
void set_local_mtime(const fs::path& path, int year, int month, int day, int h, int m, int s) {
    // struct tm counts years from 1900 and months from 0, so June 2021 becomes 121 and 5.
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
    // A negative value lets mktime find out whether summer time applies. A fixed 0 would move the
    // June dates by an hour in zones that have it.
    t.tm_isdst = -1;
    struct utimbuf times;
    times.actime = times.modtime = std::mktime(&t);
    ASSERT_EQ(::utime(path.c_str(), &times), 0);
}

RunResult qovpack(const std::vector<std::string>& args, const fs::path& cwd) {
    RunOptions options;
    options.args = args;
    options.cwd = cwd;
    return run_process(QOVPACK_PATH, options);
}

// A file that cannot be read gives an empty vector, so a missing output fails in the comparison or
// the parser that follows and does not stop the test here.
Bytes read_bytes(const fs::path& path) {
    std::optional<Bytes> bytes = pack::read_file(path);
    return bytes ? *bytes : Bytes();
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// The member's one extended header, read as a Unix record.
UnixRecord record_of(const ParsedHeader& m) {
    // Zeroed first, so that a member without a valid record gives a defined result. The checks
    // only record failures, and the size is tested again before the first element is touched.
    UnixRecord r{};
    EXPECT_EQ(m.extended_headers.size(), 1u) << m.name;
    if (m.extended_headers.size() == 1) {
        const Bytes& b = m.extended_headers[0];
        EXPECT_EQ(b.size(), kUnixRecordSize) << m.name;
        EXPECT_EQ(decode_unix_record(b.data(), b.size(), r), RecordRead::kValid) << m.name;
    }
    return r;
}

// Type, permission bits and exact time of the record against the file system's (of
// the path itself, not of what a link points to).
void expect_record_matches(const ParsedHeader& m, const fs::path& path) {
    struct stat st {};
    // Stops before the comparison if the path is missing; the zeroed struct would otherwise
    // produce several misleading failures.
    ASSERT_EQ(::lstat(path.c_str(), &st), 0) << path;
    const UnixRecord r = record_of(m);
    const UnixType type = S_ISLNK(st.st_mode)  ? UnixType::kSymbolicLink
                          : S_ISDIR(st.st_mode) ? UnixType::kDirectory
                                                : UnixType::kRegular;
    EXPECT_EQ(r.type, type) << m.name;
    // The mask keeps the permission bits along with set-user-ID, set-group-ID and sticky, and
    // drops the file type, which is compared separately.
    EXPECT_EQ(r.mode, st.st_mode & 07777) << m.name;
    EXPECT_EQ(r.seconds, st.st_mtim.tv_sec) << m.name;
    // The DOS time stamp holds whole even seconds, so the exact time can come only from the
    // record.
    EXPECT_EQ(r.nanoseconds, st.st_mtim.tv_nsec) << m.name;
}

// top/ with files, a read-only file, a binary file, an empty subdirectory, all dated.
class QovpackTree : public ::testing::Test {
protected:
    // Builds the tree in three steps whose order matters: content first, then permissions, then
    // dates, because writing a file or adding an entry would change a date already set.
    void SetUp() override {
        top_ = dir_.path() / "top";
        write(top_ / "b.txt", "bee\n");
        write(top_ / "a.txt", "ay\n");
        // The length is given because the data starts with a zero byte, at which a plain string
        // literal would end.
        write(top_ / "sub" / "c.bin", std::string("\x00\xff\x01\x80", 4));
        fs::create_directories(top_ / "sub" / "empty");
        fs::permissions(top_ / "a.txt", fs::perms::owner_read | fs::perms::group_read);
        // The empty string stands for top itself. All entries exist by now, so dating one does not
        // disturb the date of its directory.
        for (const char* p : {"a.txt", "b.txt", "sub/c.bin", "sub/empty", "sub", ""})
            set_local_mtime(top_ / p, 2021, 6, 7, 8, 9, 10);
        // Makes b.txt the newest member, which the archive's own date depends on. Its second is
        // even, so the DOS form keeps it exactly.
        set_local_mtime(top_ / "b.txt", 2022, 12, 24, 18, 30, 2);
    }

    // Packs top without a stub and returns the parsed archive. The extra arguments go before the
    // input path. If packing or parsing fails, the failure is recorded and an archive without
    // members is returned, so callers should check the member count before they index.
    ParsedArchive pack_bare(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--archive", "-o", "out.qov"};
        args.insert(args.end(), extra.begin(), extra.end());
        args.push_back("top");
        RunResult r = qovpack(args, dir_.path());
        EXPECT_EQ(r.exit_code, 0) << r.err;
        std::string error;
        std::optional<ParsedArchive> parsed = parse_archive(read_bytes(dir_.path() / "out.qov"),
                                                            error);
        EXPECT_TRUE(parsed) << error;
        return parsed ? *parsed : ParsedArchive();
    }

    TempDir dir_;
    // Lies inside dir_, which is the working directory of most runs; that is why the stored names
    // begin with "top".
    fs::path top_;
};

TEST_F(QovpackTree, StoresTheTreeInSortedOrderWithTypesModesAndTimes) {
    ParsedArchive a = pack_bare({"-c", "Hello\nWorld"});
    EXPECT_EQ(a.main.name, "out.qov");
    EXPECT_EQ(a.main.comment, "Hello\nWorld\n");  // a line feed is added where it is missing
    EXPECT_EQ(a.main.fixed.file_type, 2);
    EXPECT_EQ(a.main.fixed.timestamp, pack::dos_timestamp(2022, 12, 24, 18, 30, 2))
        << "the archive is dated with its newest member";

    // The rows stand in the order the packer must write: a directory before its contents, and
    // names sorted within it.
    struct Expected {
        const char* name;
        uint8_t type;
        uint16_t mode;
        std::string data;
    };
    const Expected expected[] = {
        {"top", 3, kAttrDirectory, ""},
        {"top/a.txt", 0, kAttrReadOnly, "ay\n"},
        {"top/b.txt", 0, kAttrArchive, "bee\n"},
        {"top/sub", 3, kAttrDirectory, ""},
        {"top/sub/c.bin", 0, kAttrArchive, std::string("\x00\xff\x01\x80", 4)},
        {"top/sub/empty", 3, kAttrDirectory, ""},
    };
    // The loop indexes both lists with k, so their lengths must agree first.
    ASSERT_EQ(a.members.size(), std::size(expected));
    for (size_t k = 0; k < a.members.size(); ++k) {
        const ParsedHeader& m = a.members[k];
        const Expected& e = expected[k];
        SCOPED_TRACE(e.name);
        EXPECT_EQ(m.name, e.name);
        EXPECT_EQ(m.fixed.file_type, e.type);
        EXPECT_EQ(m.fixed.file_mode, e.mode);
        EXPECT_EQ(m.fixed.method, 0);
        EXPECT_EQ(m.fixed.host_os, 0);
        // The 0x10 bit goes with a name that has a directory part: "top" has none, "top/a.txt"
        // does.
        EXPECT_EQ(m.fixed.flags, m.name.find('/') == std::string::npos ? 0 : 0x10);
        EXPECT_EQ(m.data, bytes_of(e.data));
        EXPECT_EQ(m.fixed.original_size, e.data.size());
        // The checksum is taken over the original bytes; for directories that is the checksum of
        // nothing.
        EXPECT_EQ(m.fixed.file_crc, crc32_of(e.data.data(), e.data.size()));
        // Index 2 is top/b.txt, the one entry with a different date.
        uint32_t when = k == 2 ? pack::dos_timestamp(2022, 12, 24, 18, 30, 2)
                               : pack::dos_timestamp(2021, 6, 7, 8, 9, 10);
        EXPECT_EQ(m.fixed.timestamp, when);
        expect_record_matches(m, dir_.path() / m.name);
    }
    // Checks the read-only file against the literal mode from SetUp, independent of the file
    // system lookup in expect_record_matches.
    EXPECT_EQ(record_of(a.members[1]).mode, 0440);
}

TEST_F(QovpackTree, LinksInsideDirectoriesAreStoredAsLinksAndAnArgumentLinkIsFollowed) {
    fs::create_symlink("a.txt", top_ / "link");
    fs::create_symlink("..", top_ / "sub" / "up");
    // The target does not exist and has both kinds of slash. A link's target is data, so it must
    // be stored as it stands, without a check or a conversion.
    fs::create_symlink("missing/x\\y", top_ / "dangling");
    fs::create_symlink("top", dir_.path() / "toplink");
    // The first element is the access time, the second the modification time. Its odd nanoseconds
    // would be lost in a stamp of whole seconds.
    const struct timespec when[2] = {{0, 0}, {1234567890, 987654321}};
    // Without AT_SYMLINK_NOFOLLOW this would date a.txt instead of the link.
    ASSERT_EQ(::utimensat(AT_FDCWD, (top_ / "link").c_str(), when, AT_SYMLINK_NOFOLLOW), 0);
    RunResult r = qovpack({"--archive", "-v", "-g", "pw", "-o", "out.qov", "toplink"}, dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("toplink/sub/up -> ..\n"), std::string::npos) << r.err;
    std::string error;
    auto a = parse_archive(read_bytes(dir_.path() / "out.qov"), error);
    ASSERT_TRUE(a) << error;
    std::map<std::string, const ParsedHeader*> by_name;
    // The map points into a->members, so the vector must neither change nor go away while the map
    // is used.
    for (const ParsedHeader& m : a->members) by_name[m.name] = &m;
    ASSERT_TRUE(by_name.count("toplink")) << "the argument is followed and stored under its own name";
    EXPECT_EQ(record_of(*by_name["toplink"]).type, UnixType::kDirectory);
    struct Link {
        const char* name;
        std::string target;
    };
    // The targets are written out again here instead of being read from the links, so an error in
    // reading a link cannot hide.
    for (const Link& l : {Link{"toplink/link", "a.txt"}, Link{"toplink/sub/up", ".."},
                          Link{"toplink/dangling", "missing/x\\y"}}) {
        SCOPED_TRACE(l.name);
        ASSERT_TRUE(by_name.count(l.name));
        const ParsedHeader& m = *by_name[l.name];
        EXPECT_EQ(m.fixed.method, 0);
        EXPECT_EQ(m.fixed.file_type, 0);
        EXPECT_EQ(m.fixed.file_mode, kAttrArchive);
        // Both bits are set: the name has a directory part and the data is garbled, since links
        // are garbled like files.
        EXPECT_EQ(m.fixed.flags, 0x10 | 0x01);
        EXPECT_EQ(m.fixed.original_size, l.target.size());
        // The checksum belongs to the target text before garbling, so it can be compared without
        // the password.
        EXPECT_EQ(m.fixed.file_crc, crc32_of(l.target.data(), l.target.size()));
        // garble changes the bytes in place, so it gets a copy. The key stream is combined by
        // exclusive or, so garbling a second time with the same password and modifier restores the
        // text.
        Bytes data = m.data;
        pack::garble(data, "pw", m.fixed.garble_modifier);
        EXPECT_EQ(data, bytes_of(l.target));
        // Turns the stored name back into a path of the tree: toplink/sub/up becomes sub/up below
        // top.
        expect_record_matches(m, top_ / fs::path(l.name).lexically_relative("toplink"));
    }
    // Proves that the date set on the link itself was packed, not that of its target.
    EXPECT_EQ(record_of(*by_name["toplink/link"]).nanoseconds, 987654321u);
}

TEST_F(QovpackTree, DereferencePacksWhatLinksPointTo) {
    fs::create_symlink("a.txt", top_ / "link");
    // Points from sub back to top. A packer that followed it would enter top again and again, so
    // it has to be skipped with a warning.
    fs::create_symlink("..", top_ / "sub" / "up");
    fs::create_symlink("missing", top_ / "dangling");
    // A link to a directory beside it is no loop: its contents are packed a second time under the
    // link's name.
    fs::create_symlink("sub", top_ / "subdir");
    for (const char* option : {"-L", "--dereference"}) {
        SCOPED_TRACE(option);
        RunResult r = qovpack({"--archive", option, "-o", "out.qov", "top"}, dir_.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        EXPECT_NE(r.err.find("warning: skipping top/dangling: a link to nothing"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("warning: skipping top/sub/up: a link to a directory above it"), std::string::npos)
            << r.err;
        std::string error;
        auto a = parse_archive(read_bytes(dir_.path() / "out.qov"), error);
        ASSERT_TRUE(a) << error;
        std::vector<std::string> names;
        for (const ParsedHeader& m : a->members) {
            names.push_back(m.name);
            EXPECT_NE(record_of(m).type, UnixType::kSymbolicLink) << m.name;
        }
        // The full list shows what was left out as well: neither the dangling link nor "up"
        // appears, not even below subdir.
        EXPECT_EQ(names, (std::vector<std::string>{"top", "top/a.txt", "top/b.txt", "top/link", "top/sub",
                                                   "top/sub/c.bin", "top/sub/empty", "top/subdir",
                                                   "top/subdir/c.bin", "top/subdir/empty"}));
        // Member 3 is top/link. It carries the content of a.txt and, as the next check shows, its
        // mode too.
        EXPECT_EQ(a->members[3].data, bytes_of("ay\n"));
        EXPECT_EQ(record_of(a->members[3]).mode, 0440);
    }
}

TEST_F(QovpackTree, SameInputsGiveTheSameBytes) {
    write(top_ / "sub" / "text.txt", std::string(3000, 'x') + "the same inputs give the same bytes");
    // The second set adds the strongest one-digit level and garbling, so neither may bring
    // anything random into the output.
    for (const std::vector<std::string>& options : {std::vector<std::string>{}, {"-9", "-g", "pw"}}) {
        std::vector<std::string> first = options, second = options;
        first.insert(first.end(), {"--archive", "-o", "first.qov", "top"});
        // The same tree named another way, from another directory.
        second.insert(second.end(), {"--archive", "-o", "../first.qov", "../top/"});
        ASSERT_EQ(qovpack(first, dir_.path()).exit_code, 0);
        // Both runs must use the name first.qov, since the archive stores it; the first result is
        // moved away before the second run would replace it.
        fs::rename(dir_.path() / "first.qov", dir_.path() / "kept");
        // Started inside top, so the input is reached as "../top/" with a slash at its end. The
        // stored names must still begin with plain "top".
        ASSERT_EQ(qovpack(second, top_).exit_code, 0);
        Bytes kept = read_bytes(dir_.path() / "kept");
        // Two outputs that could not be read would both be empty and compare equal; this rules
        // that out.
        EXPECT_GT(kept.size(), 100u);
        EXPECT_EQ(kept, read_bytes(dir_.path() / "first.qov"));
    }
}

TEST_F(QovpackTree, TheOutputIsTheSameAtAnyThreadCountAndTestsClean) {
    // A member of three segments, many small ones, and two that do not compress (one
    // of two segments).
    std::string large;
    // A fixed start value makes the data the same on each run. The arithmetic is unsigned and
    // wraps at 32 bits by definition.
    uint32_t x = 7;
    // 5 << 19 is 2621440 bytes, two and a half times 1 << 20.
    while (large.size() < (size_t{5} << 19)) {
        x = x * 1103515245 + 12345;
        large += "record " + std::to_string(x >> 20) + (x & 0x10000 ? " of the large file\n" : ";\n");
    }
    write(top_ / "large.txt", large);
    // The sizes go from 0 to 1443 bytes in steps of 37, so an empty file is among them.
    for (int k = 0; k < 40; ++k) write(top_ / "small" / (std::to_string(k) + ".txt"), std::string(k * 37, 'a' + k % 26));
    std::string noise((size_t{1} << 20) + 3000, 0);
    // Takes bits 23 to 30 of each value. The low bits of such a generator repeat after short
    // periods and would make the noise compressible.
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 23);
    write(top_ / "noise.bin", noise.substr(0, 3000));
    write(top_ / "noise2.bin", noise);
    for (const char* level : {"-1", "-6", "-9"}) {  // -9: the optimal parse, its buffers kept per thread
        SCOPED_TRACE(level);
        std::vector<Bytes> outputs;
        // One thread, three, and the program's own choice when no count is given.
        for (const std::vector<std::string>& threads : {std::vector<std::string>{"-T", "1"}, {"--threads=3"}, {}}) {
            std::vector<std::string> args{level, "-o", "out.run"};
            args.insert(args.end(), threads.begin(), threads.end());
            args.push_back("top");
            ASSERT_EQ(qovpack(args, dir_.path()).exit_code, 0);
            outputs.push_back(read_bytes(dir_.path() / "out.run"));
        }
        EXPECT_EQ(outputs[0], outputs[1]);
        EXPECT_EQ(outputs[0], outputs[2]);
        ASSERT_EQ(qovpack({"-0", "-o", "stored.run", "top"}, dir_.path()).exit_code, 0);
        // A plain sign that compression worked: the compressed installer must be smaller than the
        // stored one by more than half the large file, over 1.3 million bytes.
        EXPECT_LT(outputs[0].size() + large.size() / 2, fs::file_size(dir_.path() / "stored.run"));
        // The two noise files hold noise.size() + 3000 bytes together. An output larger than that
        // has room for both in full.
        EXPECT_GT(outputs[0].size(), noise.size() + 3000) << "the noise is stored";
        RunOptions test;
        // The installer tests its own members, so the blocks made by several threads must also
        // decode and match their checksums.
        test.args = {"-t"};
        test.cwd = dir_.path();
        const RunResult r = run_process(dir_.path() / "out.run", test);
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
}

TEST_F(QovpackTree, FilesThatDoNotCompressAreStoredAndTheRestCompressed) {
    std::string text;
    // Only 37 different lines repeat over the 2000, so each level above 0 has much to gain.
    for (int k = 0; k < 2000; ++k) text += "line " + std::to_string(k % 37) + " of the text\n";
    std::string noise(20000, 0);
    uint32_t x = 12345;
    for (char& c : noise) c = static_cast<char>((x = x * 1103515245 + 12345) >> 23);
    write(top_ / "text.txt", text);
    write(top_ / "noise.bin", noise);
    // Returns a copy, so the result does not depend on the archive. A missing name is recorded as
    // a failure and gives an empty header, whose checks then fail as well.
    auto member = [](const ParsedArchive& a, const std::string& name) {
        for (const ParsedHeader& m : a.members)
            if (m.name == name) return m;
        ADD_FAILURE() << "no member " << name;
        return ParsedHeader();
    };
    // Keyed by the option as it was typed, so that different spellings of one level can be
    // compared after the loop.
    std::map<std::string, size_t> text_size;
    for (const char* level : {"-0", "-1", "--fast", "-6", "-9", "--level=9", "-12", "--level=12", "--best"}) {
        SCOPED_TRACE(level);
        const ParsedArchive a = pack_bare({level});
        const ParsedHeader t = member(a, "top/text.txt"), n = member(a, "top/noise.bin");
        // Method 0 is stored and 1 compressed; only -0 may store a text as repetitive as this.
        EXPECT_EQ(t.fixed.method, std::string(level) == "-0" ? 0 : 1);
        EXPECT_EQ(t.fixed.original_size, text.size());
        EXPECT_EQ(t.fixed.file_crc, crc32_of(text.data(), text.size()));
        // Noise falls back to stored at each level, so its data is the file byte for byte.
        EXPECT_EQ(n.fixed.method, 0) << "noise is stored";
        EXPECT_EQ(n.data, bytes_of(noise));
        text_size[level] = t.data.size();
    }
    EXPECT_EQ(text_size["-0"], text.size());
    // Must be strictly smaller for this text, while -12 against -9 may also end in a tie.
    EXPECT_LT(text_size["-9"], text_size["-1"]);
    EXPECT_EQ(text_size["--fast"], text_size["-1"]);
    EXPECT_LE(text_size["-12"], text_size["-9"]);
    EXPECT_EQ(text_size["--level=9"], text_size["-9"]);
    // A level of two digits is one level, not two: "-12" is not "-1 -2".
    EXPECT_EQ(text_size["--level=12"], text_size["-12"]);
    EXPECT_EQ(text_size["--best"], text_size["-12"]);
}

TEST_F(QovpackTree, GarbledMembersAreFlaggedAndTheirDataScrambled) {
    write(top_ / "text.txt", std::string(5000, 'a'));
    const ParsedArchive plain = pack_bare({});
    const ParsedArchive garbled = pack_bare({"--password", "pw"});
    ASSERT_EQ(plain.members.size(), garbled.members.size());
    // Both archives come from the same tree in the same order, so member k is the same entry in
    // each.
    for (size_t k = 0; k < plain.members.size(); ++k) {
        const ParsedHeader &p = plain.members[k], &g = garbled.members[k];
        SCOPED_TRACE(g.name);
        // Directories carry no data, so they get neither the flag nor a modifier.
        const bool is_file = g.fixed.file_type != 3;
        EXPECT_EQ(g.fixed.flags & 0x01, is_file ? 1 : 0);
        EXPECT_EQ(g.fixed.flags & 0x10, p.fixed.flags & 0x10);
        // The modifier depends on the stored name alone, which keeps the output the same from run
        // to run.
        EXPECT_EQ(g.fixed.garble_modifier, is_file ? pack::garble_modifier_for(g.name) : 0);
        // The key stream: "pw" in a cycle, each byte plus the modifier.
        ASSERT_EQ(g.data.size(), p.data.size());
        // The sum is cut to one byte before the exclusive or. With a modifier of 0x95, 'p' (0x70)
        // gives 0x105 and the key byte is 0x05; odd positions use 'w' instead.
        for (size_t i = 0; i < g.data.size(); ++i)
            ASSERT_EQ(g.data[i] ^ static_cast<uint8_t>("pw"[i % 2] + g.fixed.garble_modifier), p.data[i]) << i;
    }
}

TEST_F(QovpackTree, ExcludePatternsLeaveOutNamesAndPaths) {
    write(top_ / "x.o", "object");
    write(top_ / "sub" / "y.o", "object");
    write(top_ / "tmp" / "scratch", "scratch");
    // Has the name of the excluded directory but another path. The pattern top/tmp contains a
    // slash and so applies to the whole path, while *.o applies to a name at any depth.
    write(top_ / "sub" / "tmp", "a file named tmp, kept");
    RunResult r = qovpack({"--archive", "-v", "-x", "*.o", "--exclude=top/tmp", "-o", "out.qov", "top"}, dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    // With -v each entry left out is named by its full stored path.
    EXPECT_NE(r.err.find("excluding top/sub/y.o"), std::string::npos) << r.err;
    std::string error;
    auto a = parse_archive(read_bytes(dir_.path() / "out.qov"), error);
    ASSERT_TRUE(a) << error;
    std::vector<std::string> names;
    for (const ParsedHeader& m : a->members) names.push_back(m.name);
    // Scratch is gone although no pattern names it: excluding a directory leaves out what is below
    // it.
    EXPECT_EQ(names, (std::vector<std::string>{"top", "top/a.txt", "top/b.txt", "top/sub", "top/sub/c.bin",
                                               "top/sub/empty", "top/sub/tmp"}));
}

TEST_F(QovpackTree, SpecialFilesAreSkippedWithAWarningThatQuietSilences) {
    // Nothing writes to this FIFO, so a packer that opened it for reading would hang until the
    // time limit.
    ASSERT_EQ(::mkfifo((top_ / "fifo").c_str(), 0644), 0);
    // A backslash is an ordinary character in a Unix file name, so the file is packed, but the
    // user is warned about how the installer reads it.
    write(top_ / "back\\slash", "packed, with a warning");
    RunResult r = qovpack({"--archive", "-o", "out.qov", "top"}, dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("warning: top/back\\slash: the installer takes the '\\'"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("warning: skipping top/fifo: not a regular file or directory"), std::string::npos) << r.err;
    RunResult quiet = qovpack({"--archive", "-q", "-o", "out.qov", "top"}, dir_.path());
    // Quiet hides the warnings and changes nothing else: the same tree still packs with success.
    EXPECT_EQ(quiet.exit_code, 0);
    EXPECT_EQ(quiet.err, "");
    EXPECT_EQ(quiet.out, "");
}

TEST_F(QovpackTree, AFileOf4GiBIsRefused) {
    // The smallest refused size and one just above it. Cut to 32 bits they would be 0 and 7, so a
    // check made after such a cut would let both through.
    for (auto [size, refused] : {std::pair<uint64_t, bool>{uint64_t{1} << 32, true}, {(uint64_t{1} << 32) + 7, true}}) {
        const fs::path big = top_ / "big.bin";
        // Creates the file, or empties it on the second round, because resize_file needs one that
        // exists.
        std::ofstream(big).close();
        fs::resize_file(big, size);  // sparse: no disk space is used
        RunResult r = qovpack({"-o", "out.run", "top"}, dir_.path());
        EXPECT_EQ(r.exit_code, refused ? 1 : 0);
        EXPECT_NE(r.err.find("top/big.bin is 4 GiB or larger"), std::string::npos) << r.err;
        // No output may appear under the requested name when an input is refused.
        EXPECT_FALSE(fs::exists(dir_.path() / "out.run"));
    }
}

TEST_F(QovpackTree, TheInstallerIsExecutableAndTheBareArchiveIsNot) {
    ASSERT_EQ(qovpack({"-o", "setup.run", "top"}, dir_.path()).exit_code, 0);
    ASSERT_EQ(qovpack({"--archive", "-o", "bare.qov", "top"}, dir_.path()).exit_code, 0);
    EXPECT_EQ(::access((dir_.path() / "setup.run").c_str(), X_OK), 0);
    EXPECT_NE(::access((dir_.path() / "bare.qov").c_str(), X_OK), 0);
    // Nothing else is left in the directory: the temporary files are gone.
    size_t files = 0;
    // A true value adds 1. The directory top is not a regular file, so only the two outputs are
    // counted, and a temporary file left over would make it three.
    for (const auto& e : fs::directory_iterator(dir_.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
}

TEST_F(QovpackTree, AnInterruptLeavesNoOutputBehind) {
    std::string big;
    // The text is large and the level high, so the packer is still at work when the signal comes.
    // At about 18 bytes a line, k ends near 223000 and k * 7919 near 1.77 billion, within a 32-bit
    // int; a much larger text would need a wider type.
    for (int k = 0; big.size() < 4'000'000; ++k) big += "interrupted " + std::to_string(k * 7919 % 100003) + "\n";
    write(top_ / "big.txt", big);
    // execv takes pointers to non-const char, which string literals do not convert to, so the
    // arguments are arrays. They are built before the fork, leaving little for the child to do.
    char arg0[] = "qovpack", level[] = "-9", dash_o[] = "-o", out[] = "setup.run", input[] = "top";
    char* argv[] = {arg0, level, dash_o, out, input, nullptr};
    // The test needs the process ID to send a signal in the middle of the run, so it starts the
    // program itself.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // _exit ends the child at once. A normal exit would flush output buffers copied from the
        // parent and run the test program's exit handlers a second time.
        if (::chdir(dir_.path().c_str()) != 0) ::_exit(126);
        ::execv(QOVPACK_PATH, argv);
        ::_exit(127);
    }
    // Wait until the temporary output is there, then interrupt.
    auto hidden_files = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(dir_.path())) n += e.path().filename().string()[0] == '.';
        return n;
    };
    // Looks every 5 ms, for 10 seconds at most. A signal sent before the file exists would prove
    // nothing about its removal.
    for (int k = 0; k < 2000 && hidden_files() == 0; ++k) ::usleep(5000);
    EXPECT_EQ(hidden_files(), 1u);
    ::kill(child, SIGINT);
    int status = 0;
    // Waits for the child's end before looking at the directory, since the clean-up happens in the
    // child after the signal arrives.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // The packer must die of the signal itself, not exit with a code, so that a calling shell or
    // script can tell it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
    EXPECT_EQ(hidden_files(), 0u);
    EXPECT_FALSE(fs::exists(dir_.path() / "setup.run"));
}

TEST_F(QovpackTree, BuiltInCommandLineOpensTheComment) {
    ParsedArchive a = pack_bare({"-b", "-y -m", "-e", "setup", "-c", "Welcome\n"});
    // The line is put together from "))", the options of -b and the command of -e behind "-!", and
    // ends with a line feed. The user's comment follows from the next line on.
    EXPECT_EQ(a.main.comment, "))-y -m -!setup\nWelcome\n");
    a = pack_bare({"--execute=go"});
    // With -e alone the line holds just the command, with no space in front of it.
    EXPECT_EQ(a.main.comment, "))-!go\n");
}

TEST_F(QovpackTree, PathsAreRelativeToEachArgumentsParent) {
    write(dir_.path() / "x" / "y" / "LONE.TXT", "lone");
    // Three arguments from different depths; of each, only the last component and what is below it
    // is stored.
    RunResult r = qovpack({"--archive", "-o", "out.qov", "x/y/LONE.TXT", "top/sub", "top/a.txt"},
                          dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string error;
    auto a = parse_archive(read_bytes(dir_.path() / "out.qov"), error);
    ASSERT_TRUE(a) << error;
    std::vector<std::string> names;
    for (const ParsedHeader& m : a->members) names.push_back(m.name);
    // The arguments keep the order they were given in, so a.txt stands after sub; only the
    // contents of a directory are sorted.
    EXPECT_EQ(names, (std::vector<std::string>{"LONE.TXT", "sub", "sub/c.bin", "sub/empty",
                                               "a.txt"}));
    // x/y/ was dropped from the name, so there is no directory part to flag and the file name
    // starts at 0.
    EXPECT_EQ(a->members[0].fixed.flags, 0);
    EXPECT_EQ(a->members[0].fixed.filespec_pos, 0);
    // The position at which the file name starts: in "sub/c.bin" the 'c' is at index 4.
    EXPECT_EQ(a->members[2].fixed.filespec_pos, 4);
}

TEST_F(QovpackTree, CommentFromAFileAndTheOutputPassedOver) {
    write(dir_.path() / "comment.txt", "From a file.\nSecond line.\n");
    ParsedArchive a = pack_bare({"--comment-file", "comment.txt"});
    EXPECT_EQ(a.main.comment, "From a file.\nSecond line.\n");
    // The six entries of SetUp. comment.txt lies beside top, not in it.
    EXPECT_EQ(a.members.size(), 6u);

    // Packing twice into a file inside the tree: the first output is an input the
    // second time, which is refused unless it is excluded.
    ASSERT_EQ(qovpack({"--archive", "-o", "top/sub/self.qov", "top"}, dir_.path()).exit_code, 0);
    RunResult r = qovpack({"--archive", "-o", "top/sub/self.qov", "top"}, dir_.path());
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("is one of the inputs"), std::string::npos) << r.err;
    // Excluding the output takes it out of the inputs, so it may be replaced.
    r = qovpack({"--archive", "-x", "self.qov", "-o", "top/sub/self.qov", "top"}, dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string error;
    auto again = parse_archive(read_bytes(top_ / "sub" / "self.qov"), error);
    ASSERT_TRUE(again) << error;
    // Still six, so the earlier archive was not packed into the new one.
    EXPECT_EQ(again->members.size(), 6u);
}

TEST_F(QovpackTree, SelfExtractorIsStubTrailerAndArchive) {
    RunResult r = qovpack({"-o", "setup.run", "top"}, dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("setup.run"), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty());
    fs::path out = dir_.path() / "setup.run";
    EXPECT_EQ(::access(out.c_str(), X_OK), 0);

    Bytes sfx = read_bytes(out);
    const Bytes& stub = stub_bytes();
    // The ranges below start from these sizes, so a shorter file must stop the test here.
    ASSERT_GT(sfx.size(), stub.size() + kTrailerSize);
    // The default stub is qovsfx, followed by its trailer.
    EXPECT_TRUE(Bytes(sfx.begin(), sfx.begin() + static_cast<long>(stub.size() + kTrailerSize)) ==
                pack::join_sfx(stub, {}));
    ASSERT_EQ(qovpack({"--archive", "-o", "bare.qov", "top"}, dir_.path()).exit_code, 0);
    Bytes bare = read_bytes(dir_.path() / "bare.qov");
    std::string error;
    // Parsing starts right behind the trailer, which shows that the archive follows with no gap.
    auto a = parse_archive(std::span(sfx).subspan(stub.size() + kTrailerSize), error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->main.name, "setup.run");
    EXPECT_EQ(a->members.size(), 6u);
    // The bare archive serves as a measure: apart from the stub and the trailer, the installer may
    // differ only by the stored name, 9 characters against 8.
    EXPECT_EQ(sfx.size(), stub.size() + kTrailerSize + bare.size() + 1)
        << "only the archive name differs: setup.run is one byte longer than bare.qov";

    const Bytes dos_stub = mz_image(600);
    ASSERT_TRUE(pack::write_file(dir_.path() / "dos-stub", dos_stub));
    ASSERT_EQ(qovpack({"--stub", "dos-stub", "-o", "dos.run", "top"}, dir_.path()).exit_code, 0);
    Bytes dos = read_bytes(dir_.path() / "dos.run");
    // The stub must be copied unchanged to the front of the installer.
    EXPECT_TRUE(Bytes(dos.begin(), dos.begin() + 600) == dos_stub);
    // Swaps the size of the default stub for 600 and takes off 2 for the name, 7 characters
    // against 9. The trailer therefore has the same size for both kinds of stub.
    EXPECT_EQ(dos.size(), sfx.size() - stub.size() + 600 - 2) << "dos.run: two bytes shorter name";
}

TEST(Qovpack, HelpAndCommandLineErrors) {
    TempDir dir;
    write(dir.path() / "f", "x");
    RunResult help = qovpack({"--help"}, dir.path());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("Usage: qovpack [OPTION]... -o OUTPUT PATH..."), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("Garbling is scrambling, not encryption"), std::string::npos) << help.out;
    EXPECT_NE(help.out.find("process list"), std::string::npos) << help.out;
    EXPECT_EQ(qovpack({"-h"}, dir.path()).out, help.out);
    RunResult version = qovpack({"--version"}, dir.path());
    EXPECT_EQ(version.exit_code, 0);
    // rfind with position 0 can match only at the start, so this is a test for a prefix; what
    // follows the number is left open.
    EXPECT_EQ(version.out.rfind("qovpack 1.0", 0), 0u) << version.out;
    EXPECT_EQ(qovpack({"-V"}, dir.path()).out, version.out);
    // Only the first line counts as the password. Here it is empty, which must be an error even
    // though a second line follows.
    write(dir.path() / "empty-password", "\nsecond line\n");

    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    };
    // Exit code 2 stands for a command line that is wrong in itself, 1 for one that is understood
    // but cannot be carried out. Two rows mix in shortened forms: "--stu" is accepted for --stub,
    // and in "-Lb" the b takes the next argument as its value, so "-12" becomes a stub name in one
    // and a built-in line in the other.
    const Case cases[] = {
        {{"f"}, 2, "no output file"},
        {{"-o", "out"}, 2, "nothing to pack"},
        {{"-o"}, 2, "-o needs a value"},
        {{"--bogus", "-o", "out", "f"}, 2, "unknown option --bogus"},
        {{"-o", "out", "-c", "x", "--comment-file", "f", "f"}, 2, "not both"},
        {{"-o", "out", "missing"}, 1, "cannot find missing"},
        {{"-o", "out", "f", "./f"}, 1, "stored as f"},
        {{"-o", "out", "--comment-file", "nope", "f"}, 1, "nope"},
        {{"-o", "out", "--stub", "nope", "f"}, 1, "nope"},
        {{"-o", "out", "-c", std::string(2048, 'c'), "f"}, 1, "comment is longer than 2047"},
        {{"-o", "out", "/"}, 1, "root directory"},
        {{"-o", "no/such/dir/out", "f"}, 1, "no/such/dir/out"},
        {{"-o", "out", "-z", "f"}, 2, "unknown option -z"},
        {{"-o", "out", "f", "--comment"}, 2, "--comment needs a value"},
        {{"-o", "out", "-q", "-v", "f"}, 2, "not both"},
        {{"-o", "out", "-T", "0", "f"}, 2, "thread count must be a number from 1 to 1024"},
        {{"-o", "out", "--threads=4x", "f"}, 2, "thread count must be"},
        {{"-o", "out", "-T", "-2", "f"}, 2, "thread count must be"},
        {{"-o", "out", "-T", "1025", "f"}, 2, "thread count must be"},
        {{"-o", "out", "-13", "f"}, 2, "the level must be a number from 0 to 12"},
        {{"-o", "out", "--level=1x", "f"}, 2, "level must be"},
        {{"-o", "out", "--level", "-1", "f"}, 2, "level must be"},
        // A value that looks like a level stays the option's value.
        {{"-o", "out", "--stu", "-12", "f"}, 1, "-12"},
        {{"-o", "out", "-Lb", "-12", "f"}, 1, "does not know: 1"},
        {{"-o", "out", "-g", "a", "--password-env", "B", "f"}, 2, "one way only"},
        {{"-o", "out", "--archive", "--stub", "s", "f"}, 2, "no use with --archive"},
        {{"-o", "out", "--password-env", "QOVPACK_TEST_UNSET", "f"}, 1, "QOVPACK_TEST_UNSET is not set"},
        {{"-o", "out", "--password-file", "empty-password", "f"}, 1, "password is empty"},
        {{"-o", "out", "--password-file", "nope", "f"}, 1, "cannot read the password file nope"},
        {{"-o", "out", "-b", "-y -q", "f"}, 1, "does not know: q"},
        {{"-o", "out", "-e", "run me", "f"}, 1, "can't hold spaces"},
        {{"-o", "out", "-b", std::string(81, 'y'), "f"}, 1, "longer than 80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunResult r = qovpack(c.args, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code);
        // Only part of the message is compared, so the wording around it may change.
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    // One check is enough for all the cases, as each was asked to write this file or gave no
    // output at all.
    EXPECT_FALSE(fs::exists(dir.path() / "out"));

    // A qovpack without a stub beside it says where it looked and what to do.
    fs::copy_file(QOVPACK_PATH, dir.path() / "qovpack");
    RunOptions lone;
    lone.args = {"-o", "out", "f"};
    lone.cwd = dir.path();
    RunResult r = run_process(dir.path() / "qovpack", lone);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("cannot find the extractor stub"), std::string::npos) << r.err;
    // The message must name the full path that was tried, which is beside the running program.
    EXPECT_NE(r.err.find((dir.path() / "qovsfx").string()), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--stub"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST(DosLocalTime, ClampsToTheYearsDosHolds) {
    // Time 0 is in 1970, or late 1969 in zones west of Greenwich. Both are before the first DOS
    // year, so the earliest stamp is given.
    EXPECT_EQ(pack::dos_local_time(0), pack::dos_timestamp(1980, 1, 1, 0, 0, 0));
    struct tm t = {};
    // Beyond the last DOS year. The month stays 0, so this is 1 January 2150.
    t.tm_year = 2150 - 1900;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    // The latest stamp ends in second 58, because DOS counts seconds in steps of two.
    EXPECT_EQ(pack::dos_local_time(std::mktime(&t)), pack::dos_timestamp(2107, 12, 31, 23, 59, 58));
    t.tm_year = 1999 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    // An odd second is rounded down: 23:59:59 becomes 23:59:58. Rounding up would carry into the
    // next day and here into the next year.
    EXPECT_EQ(pack::dos_local_time(std::mktime(&t)), pack::dos_timestamp(1999, 12, 31, 23, 59, 58));
}

}  // namespace
}  // namespace qov::test
