// A Linux tree packed by qovpack and installed by the installer it makes, run as a
// process: every permission bit, every time (to the nanosecond, installed under
// another time zone than at packing), every link and every byte must come back, as
// root and as another user, under umask 022 and 077, and into a directory whose default
// access list gives new files other bits than the umask would.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstring>

#include <gtest/gtest.h>

#include <fstream>
#include <map>

#include "support/sfx_runner.h"

namespace qov::test {
namespace {

struct Node {
    enum Kind { kFile, kDirectory, kLink } kind;
    std::string path;      // below the packed folder
    unsigned mode;         // of files and directories
    std::string content;   // of a file; the target of a link
    int64_t seconds;
    long nanoseconds;
};

// The tree: executables, private and read-only files, a directory that forbids
// writing (with a file inside), an old empty directory, one that can't be searched, times before 1970 and 1980
// and after 2038, nanoseconds, links to a file, a directory, up a level, and to nothing.
const std::vector<Node>& tree() {
    static const std::vector<Node> nodes = {
        {Node::kDirectory, "", 0755, "", 1600000000, 1},
        {Node::kDirectory, "bin", 0750, "", 1500000000, 500000000},
        {Node::kFile, "bin/run.sh", 0755, "#!/bin/sh\necho ran\n", 1400000000, 0},
        {Node::kFile, "bin/tool", 0750, std::string(5000, 'T'), 1400000001, 999999999},
        {Node::kLink, "bin/run", 0, "run.sh", 1300000000, 250000000},
        {Node::kLink, "bin/key", 0, "../etc/key", 1300000001, 0},
        {Node::kDirectory, "etc", 0755, "", 315532800 - 86400, 0},  // 1979-12-31
        {Node::kFile, "etc/key", 0600, "secret\n", 1200000000, 123456789},
        {Node::kFile, "etc/conf", 0640, "a = 1\n", -14182940, 250000000},  // 1969-07-20
        {Node::kFile, "etc/ro", 0444, "read only\n", 4102444800, 999999999},  // 2100-01-01
        {Node::kDirectory, "fixed", 0555, "", 1000000000, 42},
        {Node::kFile, "fixed/inside.txt", 0644, "in a directory that forbids writing\n", 1000000000, 0},
        {Node::kDirectory, "old-empty", 0700, "", 170000000, 0},  // 1975
        // Not searchable: its mode must come after the time of the directory inside.
        {Node::kDirectory, "locked", 0600, "", 1000000002, 0},
        {Node::kDirectory, "locked/sub", 0755, "", 1000000003, 3},
        {Node::kLink, "etc-link", 0, "etc", 1100000000, 0},
        {Node::kLink, "dangling", 0, "missing/file", 1100000001, 1},
    };
    return nodes;
}

struct timespec at(int64_t s, long ns) {
    struct timespec t;
    t.tv_sec = s;
    t.tv_nsec = ns;
    return t;
}

void make_tree(const fs::path& top) {
    for (const Node& n : tree()) {
        const fs::path p = n.path.empty() ? top : top / n.path;
        if (n.kind == Node::kDirectory) fs::create_directories(p);
        if (n.kind == Node::kFile) std::ofstream(p, std::ios::binary) << n.content;
        if (n.kind == Node::kLink) fs::create_symlink(n.content, p);
    }
    // Modes and times last, deepest first, so that nothing changes them afterwards.
    for (auto it = tree().rbegin(); it != tree().rend(); ++it) {
        const fs::path p = it->path.empty() ? top : top / it->path;
        if (it->kind != Node::kLink) {
            ASSERT_EQ(::chmod(p.c_str(), it->mode), 0) << p;
        }
        const struct timespec times[2] = {at(it->seconds, it->nanoseconds), at(it->seconds, it->nanoseconds)};
        ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
    }
}

// The installed tree against the packed one: types, modes (as expected for the run),
// times, link targets and contents, and nothing else.
void expect_tree(const fs::path& top, unsigned umask_applied) {
    std::map<std::string, bool> seen;
    for (const Node& n : tree()) {
        const fs::path p = n.path.empty() ? top : top / n.path;
        SCOPED_TRACE(p.string());
        struct stat st {};
        ASSERT_EQ(::lstat(p.c_str(), &st), 0);
        seen[n.path] = true;
        EXPECT_EQ(st.st_mtim.tv_sec, n.seconds);
        EXPECT_EQ(st.st_mtim.tv_nsec, n.nanoseconds);
        if (n.kind == Node::kLink) {
            ASSERT_TRUE(S_ISLNK(st.st_mode));
            EXPECT_EQ(fs::read_symlink(p).string(), n.content);
            continue;
        }
        EXPECT_EQ(S_ISDIR(st.st_mode), n.kind == Node::kDirectory);
        EXPECT_EQ(st.st_mode & 07777, n.mode & ~umask_applied) << std::oct << (st.st_mode & 07777);
        if (n.kind == Node::kFile) {
            EXPECT_EQ(read_text(p), n.content);
        }
    }
    for (const auto& entry : fs::recursive_directory_iterator(top))
        EXPECT_TRUE(seen.count(entry.path().lexically_relative(top).string())) << entry.path();
}

RunResult run_in(const fs::path& program, std::vector<std::string> args, const fs::path& cwd,
                 std::vector<std::pair<std::string, std::string>> env = {}) {
    RunOptions options;
    options.args = std::move(args);
    options.cwd = cwd;
    options.env = std::move(env);
    options.timeout = std::chrono::seconds(120);
    return run_process(program, options);
}

struct Install {
    const char* who;  // "root" or a user the child runs as
    unsigned umask;
    bool default_list = false;  // the install directory has a default access list
};

// A default access list of the three base entries, owner rwx and nothing for group and
// others, in the kernel's form: files made below get 0600 from a request of 0666,
// whatever the umask. False where the file system keeps no such lists.
bool give_default_list(const fs::path& directory) {
    const uint16_t kUserObj = 0x01, kGroupObj = 0x04, kOther = 0x20;
    const uint32_t kVersion = 2, kNoId = 0xFFFFFFFF;
    const struct { uint16_t tag, perm; uint32_t id; } entries[] = {
        {kUserObj, 7, kNoId}, {kGroupObj, 0, kNoId}, {kOther, 0, kNoId}};
    unsigned char value[sizeof kVersion + sizeof entries];
    std::memcpy(value, &kVersion, sizeof kVersion);
    std::memcpy(value + sizeof kVersion, entries, sizeof entries);
    return ::setxattr(directory.c_str(), "system.posix_acl_default", value, sizeof value, 0) == 0;
}

class UnixTree : public ::testing::TestWithParam<Install> {};

TEST_P(UnixTree, ComesBackWholeFromQovpackThroughTheInstaller) {
    const Install install = GetParam();
    const bool as_root = std::string(install.who) == "root";
    if (::geteuid() != 0 && !as_root) GTEST_SKIP() << "running the installer as another user needs root";
    if (::geteuid() != 0 && as_root) GTEST_SKIP() << "the root case needs root";
    TempDir dir;
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    make_tree(dir.path() / "pkg");
    RunResult packed = run_in(QOVPACK_PATH, {"-q", "-o", "setup.run", "pkg"}, dir.path(), {{"TZ", "UTC0"}});
    ASSERT_EQ(packed.exit_code, 0) << packed.err;

    const fs::path out = dir.path() / "out";
    fs::create_directory(out);
    ASSERT_EQ(::chmod(out.c_str(), 0777), 0);
    if (install.default_list && !give_default_list(out))
        GTEST_SKIP() << "no default access lists here: " << std::strerror(errno);
    char umask_text[8];
    std::snprintf(umask_text, sizeof umask_text, "%03o", install.umask);
    // The child: umask set, then the installer, perhaps as another user.
    std::vector<std::string> args;
    fs::path program = "/bin/sh";
    if (!as_root) {
        program = "/usr/bin/setpriv";
        args = {"--reuid=" + std::string(install.who), "--regid=nogroup", "--clear-groups", "/bin/sh"};
    }
    args.insert(args.end(), {"-c", std::string("umask ") + umask_text + " && exec \"$0\" -y", "../setup.run"});
    RunResult r = run_in(program, args, out, {{"TZ", "America/New_York"}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("    17 file(s)\n"), std::string::npos) << r.out;
    expect_tree(out / "pkg", as_root ? 0 : install.umask);

    // The installed program runs, through its link.
    RunResult ran = run_in(out / "pkg" / "bin" / "run", {}, out);
    EXPECT_EQ(ran.exit_code, 0);
    EXPECT_EQ(ran.out, "ran\n");
}

INSTANTIATE_TEST_SUITE_P(RootAndAnotherUser, UnixTree,
                         ::testing::Values(Install{"root", 022}, Install{"root", 077}, Install{"nobody", 022},
                                           Install{"nobody", 077}, Install{"root", 022, true}),
                         [](const auto& info) {
                             char name[48];
                             std::snprintf(name, sizeof name, "%s_umask_%03o%s", info.param.who, info.param.umask,
                                           info.param.default_list ? "_default_access_list" : "");
                             return std::string(name);
                         });

}  // namespace
}  // namespace qov::test
