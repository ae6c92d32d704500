// Small files written by a second thread while the next member is decoded: a run
// must print, exit and leave on disk exactly what the same run leaves when it writes
// every file in turn (which it does when it may use one processor only). Each case
// is run both ways, in fresh directories, and the two are compared: output after
// the opening lines, exit code, and every entry below the install directory with
// its kind, contents, permission bits and (but for directories the run made)
// modification time to the nanosecond.
#include <gtest/gtest.h>

#include <sched.h>
#include <sys/stat.h>

#include <cstdio>
#include <sstream>

#include "e2e/e2e_support.h"
#include "pack/encode/compressor.h"

namespace qov::e2e {
namespace {

using test::SfxRunner;
namespace fs = std::filesystem;

const uint32_t kStamp = pack::dos_timestamp(2001, 2, 3, 4, 5, 6);
constexpr uint64_t kLimit = 1000;  // the file-size limit of most cases that fill the disk

pack::MemberSpec file(const std::string& name, size_t size, char fill = 'x') {
    pack::MemberSpec m = stored(name, std::string(size, fill));
    m.timestamp = kStamp;
    return m;
}

// A compressed member of `size` bytes of varied text, dated kStamp.
pack::MemberSpec packed(const std::string& name, size_t size) {
    std::string text;
    for (size_t k = 0; text.size() < size; ++k) text += "line " + std::to_string(k * 7919 % 10007) + " of the file\n";
    text.resize(size);
    pack::MemberSpec m = file(name, 0);
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    m.method = 1;
    m.data = pack::compress(bytes.data(), bytes.size());
    m.original = bytes;
    return m;
}

// The member with the last two fifths of its data gone: it decodes for a while, more
// than a window, then its data runs out.
pack::MemberSpec cut_short(pack::MemberSpec m) {
    m.data.resize(m.data.size() * 3 / 5);
    return m;
}

// Every entry below `root` but the installer, with what a user could tell apart.
std::string snapshot(const fs::path& root) {
    std::ostringstream out;
    for (const std::string& name : test::list_tree(root)) {
        const fs::path p = root / name;
        struct stat st;
        if (lstat(p.c_str(), &st) != 0) continue;
        out << name << " mode " << std::oct << (st.st_mode & 07777) << std::dec;
        // A directory's time is the moment the run made or last changed it.
        if (!S_ISDIR(st.st_mode)) out << " time " << st.st_mtim.tv_sec << "." << st.st_mtim.tv_nsec;
        if (S_ISREG(st.st_mode)) out << " [" << test::read_text(p) << "]";
        out << "\n";
    }
    return out.str();
}

struct Outcome {
    int exit_code;
    std::string out;  // after the opening lines, which name the installer's own path
    std::string tree;
};

// One run of the archive in a fresh directory that holds `existing` beforehand; with
// `one_processor` the run (and only it) may use the first processor alone.
Outcome run_once(const std::vector<uint8_t>& archive, const std::vector<std::string>& args,
                 const std::vector<std::pair<std::string, std::string>>& existing, uint64_t limit,
                 bool one_processor) {
    SfxRunner sfx(archive);
    for (const auto& [name, text] : existing) {
        fs::create_directories((sfx.dir() / name).parent_path());
        pack::write_file(sfx.dir() / name, std::vector<uint8_t>(text.begin(), text.end()));
        set_times(sfx.dir() / name, utc_seconds(kStamp) - 86400);
    }
    test::RunOptions o;
    o.env = utc_environment();
    o.timeout = std::chrono::seconds(20);
    if (limit) o.file_size_limit = limit;
    cpu_set_t before;
    sched_getaffinity(0, sizeof before, &before);
    if (one_processor) {
        cpu_set_t first;
        CPU_ZERO(&first);
        for (int c = 0; c < CPU_SETSIZE; ++c)
            if (CPU_ISSET(c, &before)) {
                CPU_SET(c, &first);
                break;
            }
        sched_setaffinity(0, sizeof first, &first);
    }
    test::RunResult r = sfx.run(args, o);
    sched_setaffinity(0, sizeof before, &before);
    const std::string opening_lines = heading(sfx, "");
    std::string out = r.out;
    if (out.compare(0, opening_lines.size(), opening_lines) == 0) out.erase(0, opening_lines.size());
    fs::remove(sfx.exe());
    return {r.exit_code, out, snapshot(sfx.dir())};
}

bool several_processors() {
    cpu_set_t set;
    return sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
}

struct Case {
    const char* what;
    std::vector<pack::MemberSpec> members;
    std::vector<std::string> args;
    uint64_t limit = 0;  // a file-size limit, none when 0
    std::vector<std::pair<std::string, std::string>> existing = {};
    const char* expected_tail = nullptr;  // the output's last line, as a check on the case itself
};

// Twelve small files in three directories, with the one at `failing` too large for
// the file-size limit kLimit (still small enough to be held in memory).
std::vector<pack::MemberSpec> tree_failing_at(int failing) {
    std::vector<pack::MemberSpec> members;
    for (int k = 0; k < 12; ++k) {
        char name[16];
        snprintf(name, sizeof name, "d%d/f%d.txt", k / 4, k);
        members.push_back(file(name, k == failing ? 1500 : 100 + k, static_cast<char>('a' + k)));
    }
    return members;
}

TEST(BackgroundWrites, EveryRunPrintsAndLeavesWhatWritingInTurnDoes) {
    if (!several_processors()) GTEST_SKIP() << "one processor: every file is written in turn";
    pack::MemberSpec read_only = file("ro.txt", 10);
    read_only.file_mode = kAttrReadOnly;
    pack::MemberSpec unix_file = file("d0/run.sh", 20);
    unix_file.extended_headers = {pack::unix_record_block({UnixType::kRegular, 0750, 1234567890, 123456789})};
    pack::MemberSpec damaged = file("d1/bad.txt", 30);
    damaged.file_crc = 1;
    pack::MemberSpec newer = file("same.txt", 40, 'n');
    newer.timestamp = pack::dos_timestamp(2002, 1, 1, 0, 0, 0);
    const std::string full = "Can't write file!  Disk full?\n";
    // Files of more than a window, between small ones.
    const std::vector<pack::MemberSpec> stored_windows = {file("a.txt", 10), file("b.bin", 60000), file("c.txt", 10)};
    const std::vector<pack::MemberSpec> packed_windows = {packed("a.txt", 3000), packed("b.txt", 65000),
                                                          file("c.txt", 10)};
    const std::vector<pack::MemberSpec> damaged_windows = {packed("a.txt", 3000), cut_short(packed("b.txt", 65000)),
                                                           file("c.txt", 10)};
    const std::vector<Case> cases = {
        {"all fit, no indicator", tree_failing_at(-1), {"-y", "-i"}, 0, {}, "    12 file(s)\n"},
        {"all fit, indicator", tree_failing_at(-1), {"-y"}, 0, {}, "    12 file(s)\n"},
        {"all fit, long messages", tree_failing_at(-1), {"-y", "-k"}, 0, {}, "    12 file(s)\n"},
        {"first fails", tree_failing_at(0), {"-y", "-i"}, kLimit, {}, full.c_str()},
        {"middle fails", tree_failing_at(2), {"-y", "-i"}, kLimit, {}, full.c_str()},
        {"first of a directory fails", tree_failing_at(4), {"-y"}, kLimit, {}, full.c_str()},
        {"last fails", tree_failing_at(11), {"-y", "-k"}, kLimit, {}, full.c_str()},
        {"a large file fails after a small one",
         {file("a.txt", 10), file("b.txt", 10), file("big.bin", 70000), file("c.txt", 10)},
         {"-y", "-i"},
         kLimit,
         {},
         full.c_str()},
        {"a damaged member before the failing one",
         {file("a.txt", 10), damaged, file("b.txt", 1500), file("c.txt", 10)},
         {"-y", "-i"},
         kLimit,
         {},
         full.c_str()},
        {"modes, read-only bit, exact times",
         {read_only, unix_file, file("d0/plain.txt", 5), file("d1/x.txt", 5)},
         {"-y", "-i"},
         0,
         {},
         "     4 file(s)\n"},
        {"existing files replaced",
         tree_failing_at(-1),
         {"-u", "-y", "-i"},
         0,
         {{"d0/f1.txt", "old"}, {"d1/f5.txt", "old"}, {"d2/f11.txt", "old"}},
         "    12 file(s)\n"},
        {"the same name twice, the newer last",
         {file("same.txt", 10, 'o'), newer, file("other.txt", 10)},
         {"-u", "-y", "-i"},
         0,
         {},
         "     3 file(s)\n"},
        {"the same name twice, the failing one second",
         {file("same.txt", 10, 'o'), file("same.txt", 1500), file("other.txt", 10)},
         {"-y", "-i"},
         kLimit,
         {},
         full.c_str()},
        // Files of more than a window come in several writes: a failure in the second
        // or third shows the progress of the writes before it.
        {"a window's write fails, stored",
         stored_windows,
         {"-y"},
         40000,
         {},
         full.c_str()},
        {"the third window's write fails, stored",
         stored_windows,
         {"-y", "-k"},
         58000,
         {},
         full.c_str()},
        {"the first window's write fails, compressed",
         packed_windows,
         {"-y"},
         20000,
         {},
         full.c_str()},
        {"the second window's write fails, compressed",
         packed_windows,
         {"-y"},
         30000,
         {},
         full.c_str()},
        {"damaged data after a window whose write fails",
         damaged_windows,
         {"-y"},
         20000,
         {},
         full.c_str()},
        {"damaged data after a window that fits",
         damaged_windows,
         {"-y", "-i"},
         0,
         {},
         "Bad file data\n"},
        {"files of several windows, all fit",
         {packed("a.txt", 40000), packed("b.txt", 65536), file("c.bin", 50000), packed("d.txt", 100)},
         {"-y"},
         0,
         {},
         "     4 file(s)\n"},
    };
    for (const Case& c : cases) {
        const std::vector<uint8_t> archive = archive_of(c.members);
        const Outcome background = run_once(archive, c.args, c.existing, c.limit, false);
        const Outcome in_turn = run_once(archive, c.args, c.existing, c.limit, true);
        EXPECT_EQ(background.out, in_turn.out) << c.what;
        EXPECT_EQ(background.exit_code, in_turn.exit_code) << c.what;
        EXPECT_EQ(background.tree, in_turn.tree) << c.what;
        const std::string tail = c.expected_tail;
        EXPECT_TRUE(in_turn.out.size() >= tail.size() &&
                    in_turn.out.compare(in_turn.out.size() - tail.size(), tail.size(), tail) == 0)
            << c.what << ":\n"
            << in_turn.out;
    }
}

}  // namespace
}  // namespace qov::e2e
