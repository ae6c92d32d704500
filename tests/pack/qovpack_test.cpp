// qovpack run as a program on trees made by the tests; its output is parsed back
// with the test reader.
#include "archive/crc32.h"
#include "pack/archive_writer.h"
#include "pack/sfx.h"
#include "pack/tree.h"
#include "support/archive_reader.h"
#include "support/sfx_runner.h"

#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <sys/stat.h>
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
    struct tm t = {};
    t.tm_year = year - 1900;
    t.tm_mon = month - 1;
    t.tm_mday = day;
    t.tm_hour = h;
    t.tm_min = m;
    t.tm_sec = s;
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

Bytes read_bytes(const fs::path& path) {
    std::optional<Bytes> bytes = pack::read_file(path);
    return bytes ? *bytes : Bytes();
}

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

// top/ with files, a read-only file, a binary file, an empty subdirectory, all dated.
class QovpackTree : public ::testing::Test {
protected:
    void SetUp() override {
        top_ = dir_.path() / "top";
        write(top_ / "b.txt", "bee\n");
        write(top_ / "a.txt", "ay\n");
        write(top_ / "sub" / "c.bin", std::string("\x00\xff\x01\x80", 4));
        fs::create_directories(top_ / "sub" / "empty");
        fs::permissions(top_ / "a.txt", fs::perms::owner_read | fs::perms::group_read);
        for (const char* p : {"a.txt", "b.txt", "sub/c.bin", "sub/empty", "sub", ""})
            set_local_mtime(top_ / p, 2021, 6, 7, 8, 9, 10);
        set_local_mtime(top_ / "b.txt", 2022, 12, 24, 18, 30, 2);
    }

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
    fs::path top_;
};

TEST_F(QovpackTree, StoresTheTreeInSortedOrderWithTypesModesAndTimes) {
    ParsedArchive a = pack_bare({"-c", "Hello\nWorld"});
    EXPECT_EQ(a.main.name, "out.qov");
    EXPECT_EQ(a.main.comment, "Hello\nWorld");
    EXPECT_EQ(a.main.fixed.file_type, 2);
    EXPECT_EQ(a.main.fixed.timestamp, pack::dos_timestamp(2022, 12, 24, 18, 30, 2))
        << "the archive is dated with its newest member";

    struct Expected {
        const char* name;
        uint8_t type;
        uint16_t mode;
        std::string data;
    };
    const Expected expected[] = {
        {"top", 3, pack::kModeDirectory, ""},
        {"top/a.txt", 0, pack::kModeReadOnly, "ay\n"},
        {"top/b.txt", 0, pack::kModeArchive, "bee\n"},
        {"top/sub", 3, pack::kModeDirectory, ""},
        {"top/sub/c.bin", 0, pack::kModeArchive, std::string("\x00\xff\x01\x80", 4)},
        {"top/sub/empty", 3, pack::kModeDirectory, ""},
    };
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
        EXPECT_EQ(m.fixed.flags, m.name.find('/') == std::string::npos ? 0 : 0x10);
        EXPECT_EQ(m.data, bytes_of(e.data));
        EXPECT_EQ(m.fixed.original_size, e.data.size());
        EXPECT_EQ(m.fixed.file_crc, crc32_of(e.data.data(), e.data.size()));
        uint32_t when = k == 2 ? pack::dos_timestamp(2022, 12, 24, 18, 30, 2)
                               : pack::dos_timestamp(2021, 6, 7, 8, 9, 10);
        EXPECT_EQ(m.fixed.timestamp, when);
    }
}

TEST_F(QovpackTree, SameInputsGiveTheSameBytes) {
    ASSERT_EQ(qovpack({"--archive", "-o", "first.qov", "top"}, dir_.path()).exit_code, 0);
    fs::rename(dir_.path() / "first.qov", dir_.path() / "kept");
    // The same tree named another way, from another directory.
    ASSERT_EQ(qovpack({"--archive", "-o", "../first.qov", "../top/"}, top_).exit_code, 0);
    Bytes kept = read_bytes(dir_.path() / "kept");
    EXPECT_GT(kept.size(), 100u);
    EXPECT_EQ(kept, read_bytes(dir_.path() / "first.qov"));
}

TEST_F(QovpackTree, PathsAreRelativeToEachArgumentsParent) {
    write(dir_.path() / "x" / "y" / "LONE.TXT", "lone");
    RunResult r = qovpack({"--archive", "-o", "out.qov", "x/y/LONE.TXT", "top/sub", "top/a.txt"},
                          dir_.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string error;
    auto a = parse_archive(read_bytes(dir_.path() / "out.qov"), error);
    ASSERT_TRUE(a) << error;
    std::vector<std::string> names;
    for (const ParsedHeader& m : a->members) names.push_back(m.name);
    EXPECT_EQ(names, (std::vector<std::string>{"LONE.TXT", "sub", "sub/c.bin", "sub/empty",
                                               "a.txt"}));
    EXPECT_EQ(a->members[0].fixed.flags, 0);
    EXPECT_EQ(a->members[0].fixed.filespec_pos, 0);
    EXPECT_EQ(a->members[2].fixed.filespec_pos, 4);
}

TEST_F(QovpackTree, CommentFromAFileAndLinksAndTheOutputPassedOver) {
    write(dir_.path() / "comment.txt", "From a file.\nSecond line.\n");
    fs::create_symlink("a.txt", top_ / "link");
    ParsedArchive a = pack_bare({"--comment-file", "comment.txt"});
    EXPECT_EQ(a.main.comment, "From a file.\nSecond line.\n");
    for (const ParsedHeader& m : a.members) EXPECT_NE(m.name, "top/link");
    EXPECT_EQ(a.members.size(), 6u);

    // Packing twice into a file inside the tree does not take in the first output.
    for (int round = 0; round < 2; ++round) {
        RunResult r = qovpack({"--archive", "-o", "top/sub/self.qov", "top"}, dir_.path());
        ASSERT_EQ(r.exit_code, 0) << r.err;
        if (round == 1) {
            EXPECT_NE(r.err.find("it is the output file"), std::string::npos) << r.err;
        }
    }
    std::string error;
    auto again = parse_archive(read_bytes(top_ / "sub" / "self.qov"), error);
    ASSERT_TRUE(again) << error;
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
    ASSERT_GT(sfx.size(), stub.size() + pack::kTrailerSize);
    // The default stub is qovsfx, followed by its trailer.
    EXPECT_TRUE(Bytes(sfx.begin(), sfx.begin() + static_cast<long>(stub.size() + pack::kTrailerSize)) ==
                pack::join_sfx(stub, {}));
    ASSERT_EQ(qovpack({"--archive", "-o", "bare.qov", "top"}, dir_.path()).exit_code, 0);
    Bytes bare = read_bytes(dir_.path() / "bare.qov");
    std::string error;
    auto a = parse_archive(std::span(sfx).subspan(stub.size() + pack::kTrailerSize), error);
    ASSERT_TRUE(a) << error;
    EXPECT_EQ(a->main.name, "setup.run");
    EXPECT_EQ(a->members.size(), 6u);
    EXPECT_EQ(sfx.size(), stub.size() + pack::kTrailerSize + bare.size() + 1)
        << "only the archive name differs: setup.run is one byte longer than bare.qov";

    write(dir_.path() / "fake-stub", "FAKE");
    ASSERT_EQ(qovpack({"--stub", "fake-stub", "-o", "fake.run", "top"}, dir_.path()).exit_code, 0);
    Bytes fake = read_bytes(dir_.path() / "fake.run");
    EXPECT_EQ(Bytes(fake.begin(), fake.begin() + 4), bytes_of("FAKE"));
    EXPECT_EQ(fake.size(), sfx.size() - stub.size() + 4 - 1) << "fake.run: one byte shorter name";
}

TEST(Qovpack, HelpAndCommandLineErrors) {
    TempDir dir;
    write(dir.path() / "f", "x");
    RunResult help = qovpack({"--help"}, dir.path());
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("usage: qovpack -o OUT"), std::string::npos) << help.out;

    struct Case {
        std::vector<std::string> args;
        int exit_code;
        const char* message;
    };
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
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        RunResult r = qovpack(c.args, dir.path());
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty());
    }
    EXPECT_FALSE(fs::exists(dir.path() / "out"));
}

TEST(DosLocalTime, ClampsToTheYearsDosHolds) {
    EXPECT_EQ(pack::dos_local_time(0), pack::dos_timestamp(1980, 1, 1, 0, 0, 0));
    struct tm t = {};
    t.tm_year = 2150 - 1900;
    t.tm_mday = 1;
    t.tm_isdst = -1;
    EXPECT_EQ(pack::dos_local_time(std::mktime(&t)), pack::dos_timestamp(2107, 12, 31, 23, 59, 58));
    t.tm_year = 1999 - 1900;
    t.tm_mon = 11;
    t.tm_mday = 31;
    t.tm_hour = 23;
    t.tm_min = 59;
    t.tm_sec = 59;
    EXPECT_EQ(pack::dos_local_time(std::mktime(&t)), pack::dos_timestamp(1999, 12, 31, 23, 59, 58));
}

}  // namespace
}  // namespace qov::test
