// A file cut short while the run reads it in place. The run maps the file it reads;
// where the file then loses its end, the pages past it fault as they are read. The
// run must not die of that: the member in hand is reported as bad and the run ends
// with an error, as when a read meets the end of the file; nothing is left half
// written. The installer's own file
// cannot be cut while it runs (the system refuses to write to a running program), so
// the reader is run on a file, held at its first question while the file is cut, then
// let go on. And the run holds no more of the mapped file than a stretch behind what
// it reads: its memory does not grow with the file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>

#include "e2e/e2e_support.h"
#include "pack/encode/compressor.h"

namespace qov::e2e {
namespace {

namespace fs = std::filesystem;

const char kContinue[] = "\nContinue extraction? ";

// A compressed member of varied text, `size` bytes.
pack::MemberSpec packed(const std::string& name, size_t size) {
    std::string text;
    for (size_t k = 0; text.size() < size; ++k) text += "row " + std::to_string(k * 7919 % 100003) + " of the table\n";
    text.resize(size);
    pack::MemberSpec m = stored(name, "");
    const std::vector<uint8_t> bytes(text.begin(), text.end());
    m.method = 1;
    m.data = pack::compress(bytes.data(), bytes.size());
    m.original = bytes;
    return m;
}

struct HeldRun {
    int exit_code = -1;
    int signal = 0;
    bool mapped = false;  // the file was mapped while the run waited
    std::string out;
};

// Reads what the child prints until `until` is in it (empty: until the end), at most
// ten seconds; false on a timeout or an early end.
bool read_until(int fd, std::string& out, const std::string& until) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (until.empty() || out.find(until) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
        char buffer[4096];
        const ssize_t got = read(fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return until.empty();
        out.append(buffer, static_cast<size_t>(got));
    }
    return true;
}

// Runs the reader on `file` with -i in `dir`; at its question the file is cut to
// `cut_to` bytes (none: left whole), then the answer "y" lets it go on.
HeldRun run_cut_at_the_question(const fs::path& file, const fs::path& dir, std::optional<off_t> cut_to) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        dup2(to_child[0], STDIN_FILENO);
        dup2(from_child[1], STDOUT_FILENO);
        dup2(from_child[1], STDERR_FILENO);
        close(to_child[1]);
        close(from_child[0]);
        if (chdir(dir.c_str()) != 0) _exit(126);
        execl(QOVX_PATH, QOVX_PATH, file.c_str(), "-i", static_cast<char*>(nullptr));
        _exit(127);
    }
    close(to_child[0]);
    close(from_child[1]);
    HeldRun r;
    bool ended = false;
    if (read_until(from_child[0], r.out, kContinue)) {
        r.mapped = test::read_text("/proc/" + std::to_string(pid) + "/maps").find(file.string()) != std::string::npos;
        if (cut_to) {
            EXPECT_EQ(truncate(file.c_str(), *cut_to), 0);
        }
        EXPECT_EQ(write(to_child[1], "y\n", 2), 2);
        close(to_child[1]);
        ended = read_until(from_child[0], r.out, "");
        EXPECT_TRUE(ended) << r.out;
    } else {
        close(to_child[1]);
        ADD_FAILURE() << "no question: " << r.out;
    }
    close(from_child[0]);
    if (!ended) kill(pid, SIGKILL);  // nothing left running after a failure
    int status = 0;
    waitpid(pid, &status, 0);
    if (WIFEXITED(status)) r.exit_code = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) r.signal = WTERMSIG(status);
    return r;
}

TEST(CutWhileRead, AFileCutUnderTheRunEndsItWithAnErrorInsteadOfASignal) {
    test::TempDir dir;
    const fs::path file = dir.path() / "setup.qov";
    const std::vector<uint8_t> archive =
        archive_of({stored("A.TXT", "a"), packed("BIG.TXT", 3u << 20), stored("C.TXT", "c")});
    // Cut within the big member's data, well past its first read.
    const off_t cut_to = static_cast<off_t>(archive.size() / 3);
    for (const bool cut : {false, true}) {
        pack::write_file(file, archive);
        fs::remove_all(dir.path() / "out");
        fs::create_directory(dir.path() / "out");
        const HeldRun r = run_cut_at_the_question(file, dir.path() / "out", cut ? std::optional<off_t>(cut_to) : std::nullopt);
        const std::string what = cut ? "cut" : "whole";
        EXPECT_TRUE(r.mapped) << what;  // read in place: the fault can come
        EXPECT_EQ(r.signal, 0) << what << "\n" << r.out;
        EXPECT_NE(r.out.find("Extracting A.TXT, OK"), std::string::npos) << what << "\n" << r.out;
        if (!cut) {
            EXPECT_EQ(r.exit_code, 0) << r.out;
            EXPECT_NE(r.out.find("Extracting BIG.TXT, OK"), std::string::npos) << r.out;
            EXPECT_NE(r.out.find("Extracting C.TXT, OK"), std::string::npos) << r.out;
            continue;
        }
        EXPECT_EQ(r.exit_code, 1) << r.out;
        // The bytes read after the cut are zeros, then the file ends: the member comes
        // out wrong, and the header behind it is gone.
        EXPECT_NE(r.out.find("Extracting BIG.TXT, Data error!\n"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.find("C.TXT"), std::string::npos) << r.out;
        // Written whole and kept, as every member that comes out wrong is; nothing after.
        EXPECT_EQ(test::list_tree(dir.path() / "out"), (std::vector<std::string>{"A.TXT", "BIG.TXT"}));
        EXPECT_EQ(fs::file_size(dir.path() / "out" / "BIG.TXT"), 3u << 20);
    }
}

// The reader's peak memory in KiB, testing `file` (exit code 0 expected). The count
// starts with what the forked child holds of this process, the same for every run, so
// that only differences between runs tell. (A spawned child, sharing this process's
// memory until it starts the program, would count all of it.)
long peak_kib_testing(const fs::path& file) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, STDIN_FILENO);
        dup2(null, STDOUT_FILENO);
        execl(QOVX_PATH, QOVX_PATH, file.c_str(), "-t", "-i", static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << file;
    return usage.ru_maxrss;
}

// A stored member of bytes that do not repeat, `size` bytes.
pack::MemberSpec noise(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    uint32_t x = 2463534242u;
    for (char& c : bytes) {
        x ^= x << 13, x ^= x >> 17, x ^= x << 5;
        c = static_cast<char>(x >> 24);
    }
    return stored(name, bytes);
}

TEST(CutWhileRead, WhatTheRunHoldsOfItsFileDoesNotGrowWithTheFile) {
    test::TempDir dir;
    const fs::path small = dir.path() / "small.qov", large = dir.path() / "large.qov";
    pack::write_file(small, archive_of({noise("A.BIN", 2u << 20)}));
    pack::write_file(large, archive_of({noise("A.BIN", 34u << 20)}));
    const long small_kib = peak_kib_testing(small), large_kib = peak_kib_testing(large);
    // Holding every page read would add the 32 MiB between them.
    EXPECT_LT(large_kib - small_kib, 8 * 1024) << small_kib << " KiB against " << large_kib;
}

}  // namespace
}  // namespace qov::e2e
