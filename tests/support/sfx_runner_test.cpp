/*
 * Checks the child-process runner against /bin/sh and cat, then the temporary directory, and last
 * a whole self-extractor written and started. The shell scripts make the child's view visible:
 * what it was given comes back in its output and is compared there. The process checks rely on
 * Linux's /proc.
 */
#include "support/sfx_runner.h"

#include "pack/archive_writer.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <unistd.h>

namespace qov::test {
namespace {

const fs::path kShell = "/bin/sh";

RunResult sh(const std::string& script, RunOptions options = {}) {
    options.args = {"-c", script};
    return run_process(kShell, options);
}

TEST(RunProcess, CapturesBothStreamsByteForByteAndTheExitCode) {
    RunResult r = sh("printf 'a\\000b\\r\\n'; printf 'to err' >&2; printf 'c'; exit 3");
    // The explicit length of 6 keeps the zero byte, which would end a plain C string after "a".
    EXPECT_EQ(r.out, std::string("a\0b\r\nc", 6));
    EXPECT_EQ(r.err, "to err");
    EXPECT_EQ(r.exit_code, 3);
    EXPECT_EQ(r.signal, 0);
    EXPECT_FALSE(r.timed_out);
    EXPECT_FALSE(r.exec_failed);
}

TEST(RunProcess, FeedsStandardInputOrLeavesItEmptyOrClosed) {
    // One MiB is more than a pipe holds by default, so cat stalls unless its output is drained
    // while the input is still being fed.
    std::string big(1 << 20, 'x');
    // Every 997th byte takes the low byte of its index, so a lost or repeated piece shows in the
    // comparison.
    for (size_t k = 0; k < big.size(); k += 997) big[k] = static_cast<char>(k);
    RunOptions options;
    options.input = big;
    RunResult fed = run_process("/bin/cat", options);
    EXPECT_EQ(fed.exit_code, 0);
    EXPECT_TRUE(fed.out == big) << "cat gave back " << fed.out.size() << " bytes";

    // The script prints the second line before the first, which shows that both arrived
    // separately. This text stays in the options for the next two runs, where the mode keeps it
    // from being sent.
    options.input = "y\nn\n";
    EXPECT_EQ(sh("read a; read b; echo \"$b$a\"", options).out, "ny\n");

    options.stdin_mode = Stdin::Empty;
    RunResult empty = sh("cat; echo done", options);
    EXPECT_EQ(empty.out, "done\n");

    options.stdin_mode = Stdin::Closed;
    RunResult closed = sh("if [ -e /proc/self/fd/0 ]; then echo open; else echo closed; fi",
                          options);
    EXPECT_EQ(closed.out, "closed\n");
}

// True once process `pid` has ended (gone, or a zombie waiting for its new parent).
bool ended_soon(const std::string& pid) {
    // Up to 200 looks 10 ms apart, about two seconds, since a killed process may take a moment to
    // go.
    for (int k = 0; k < 200; ++k) {
        std::ifstream stat("/proc/" + pid + "/stat");
        std::string line;
        if (!std::getline(stat, line)) return true;
        // The state letter stands two places after the last ')', as in "42 (sleep) Z". The search
        // runs from the end because the program's name may itself hold a ')'.
        size_t paren = line.rfind(')');
        if (paren != std::string::npos && paren + 2 < line.size() && line[paren + 2] == 'Z')
            return true;
        ::usleep(10000);
    }
    return false;
}

TEST(RunProcess, TimeoutKillsTheWholeProcessGroup) {
    RunOptions options;
    options.timeout = std::chrono::milliseconds(300);
    auto start = std::chrono::steady_clock::now();
    // The background sleep inherits the output pipes. Killing the shell alone would leave them
    // open for 30 seconds, so both the time taken and the printed pid show whether the group was
    // hit.
    RunResult r = sh("sleep 30 & echo $!; wait", options);
    auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(r.timed_out);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.exit_code, -1);
    EXPECT_LT(took, std::chrono::seconds(5)) << "the background sleep kept the pipes open";
    ASSERT_FALSE(r.out.empty());
    // The last character is the newline from echo, not part of the pid.
    EXPECT_TRUE(ended_soon(r.out.substr(0, r.out.size() - 1))) << "the background sleep lives on";
}

TEST(RunProcess, ArgvZeroWorkingDirectoryAndEnvironment) {
    TempDir dir;
    RunOptions options;
    options.argv0 = "chosen-name";
    options.cwd = dir.path();
    options.env = {{"QOV_RUNNER_VAR", "value 1"}, {"HOME", "/nowhere"}};
    RunResult r = sh("echo \"$0\"; pwd; echo \"$QOV_RUNNER_VAR\"; echo \"$HOME\"", options);
    // The path is made canonical because the temporary folder may be reached through a link, which
    // pwd shows resolved.
    EXPECT_EQ(r.out, "chosen-name\n" + fs::canonical(dir.path()).string() + "\nvalue 1\n/nowhere\n");
}

TEST(RunProcess, ReportsAProgramThatCannotStart) {
    RunResult r = run_process("/nonexistent/program", {});
    EXPECT_TRUE(r.exec_failed);
    RunOptions bad_dir;
    bad_dir.cwd = "/nonexistent/dir";
    // The shell itself exists; only the change of directory fails.
    EXPECT_TRUE(run_process(kShell, bad_dir).exec_failed);
    // The same status as a failed start, but from a program that did run, so it must not be taken
    // for one.
    EXPECT_FALSE(sh("exit 127").exec_failed);
}

TEST(TempDir, IsFreshAndRemovedWithReadOnlyContents) {
    // Copied out of the block, as the path is needed after the object has gone.
    fs::path kept;
    {
        TempDir a, b;
        EXPECT_NE(a.path(), b.path());
        EXPECT_TRUE(fs::is_empty(a.path()));
        kept = a.path();
        fs::create_directories(kept / "ro" / "deep");
        std::ofstream(kept / "ro" / "deep" / "f") << "x";
        fs::permissions(kept / "ro" / "deep" / "f", fs::perms::owner_read);
        // Without the write right on "ro" an ordinary user can't delete what is in it, so the
        // removal works only if the rights are restored first.
        fs::permissions(kept / "ro", fs::perms::owner_read | fs::perms::owner_exec);
    }
    EXPECT_FALSE(fs::exists(kept));
}

TEST(SfxRunner, WritesTheJoinedStubAndRunsItInItsDirectory) {
    pack::Bytes archive = pack::ArchiveBuilder().main().member(pack::file_member("A", "a"))
                              .end().bytes();
    fs::path where;
    {
        SfxRunner sfx(archive);
        where = sfx.dir();
        EXPECT_EQ(sfx.exe(), sfx.dir() / "setup.run");
        EXPECT_TRUE(read_text(sfx.exe()) == [&] {
            pack::Bytes joined = pack::join_sfx(stub_bytes(), archive);
            return std::string(joined.begin(), joined.end());
        }());
        EXPECT_EQ(::access(sfx.exe().c_str(), X_OK), 0);

        RunResult r = sfx.run({"-l"});
        EXPECT_FALSE(r.exec_failed);
        EXPECT_FALSE(r.timed_out);

        // Also shows that the run with -l left no files behind.
        EXPECT_TRUE(sfx.list().empty()) << "the self-extractor itself is not listed";
        fs::create_directories(sfx.dir() / "APP" / "DOCS");
        std::ofstream(sfx.dir() / "APP" / "R.TXT") << "read me";
        // The directories come with a slash and the nested one with its full relative path, in
        // sorted order.
        EXPECT_EQ(sfx.list(), (std::vector<std::string>{"APP/", "APP/DOCS/", "APP/R.TXT"}));
        EXPECT_TRUE(sfx.exists("APP/R.TXT"));
        EXPECT_FALSE(sfx.exists("APP/NONE"));
        EXPECT_EQ(sfx.read("APP/R.TXT"), "read me");
    }
    EXPECT_FALSE(fs::exists(where));
}

}  // namespace
}  // namespace qov::test
