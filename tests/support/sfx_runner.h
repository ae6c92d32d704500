// End-to-end test support: a fresh temporary directory per test, a self-extractor
// written there from the real built stub and given archive bytes, and a child
// process run on it with its standard output and standard error captured byte for
// byte, its standard input fed from a string (or empty, or closed), and a timeout.
#pragma once
#include "pack/sfx.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace qov::test {

namespace fs = std::filesystem;

// A directory made fresh under the system's temporary folder and removed, with all
// it holds, when the object goes (read-only entries included).
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

enum class Stdin { Text, Empty, Closed };

// A signal sent to the child once its standard output holds the given text.
struct Interrupt {
    int signal;
    std::string when_output_has;
};

struct RunOptions {
    std::vector<std::string> args;           // argv[1..]
    std::optional<std::string> argv0;        // default: the executable's path
    std::optional<fs::path> cwd;             // default: the test's current directory
    Stdin stdin_mode = Stdin::Text;
    std::string input;                       // fed to standard input, which then closes
    bool hold_input_open = false;            // ...or stays open until the child ends
    std::vector<std::pair<std::string, std::string>> env;  // set on top of the test's environment
    std::chrono::milliseconds timeout = std::chrono::seconds(20);
    std::optional<Interrupt> interrupt;
    // RLIMIT_FSIZE of the child in bytes, with SIGXFSZ ignored (a write past it fails)
    // or, with file_size_signal_default, at its default (a write past it kills).
    std::optional<uint64_t> file_size_limit;
    bool file_size_signal_default = false;
};

struct RunResult {
    int exit_code = -1;       // the child's exit status; -1 when it died by a signal
    int signal = 0;           // the signal that ended it, 0 when it exited
    bool timed_out = false;   // killed after the timeout
    bool exec_failed = false; // the executable could not be started
    std::string out;          // standard output, byte for byte
    std::string err;          // standard error, byte for byte
    // With RunOptions::interrupt: the output at the moment the signal was sent, and the
    // time from then until the child had ended; nothing when it was never sent.
    std::optional<std::string> out_when_interrupted;
    std::chrono::milliseconds interrupt_to_exit{0};
};

// Runs `exe` as a separate process (its own process group, killed whole on timeout)
// and waits for it and for both output streams to close.
RunResult run_process(const fs::path& exe, const RunOptions& options);

// The real built stub (QOVSFX_PATH).
const std::vector<uint8_t>& stub_bytes();

// One self-extractor in its own temporary directory.
class SfxRunner {
public:
    explicit SfxRunner(const std::vector<uint8_t>& archive, const pack::SfxOptions& sfx = {},
                       const std::string& exe_name = "setup.run");

    const fs::path& dir() const { return dir_.path(); }
    const fs::path& exe() const { return exe_; }

    // Runs the self-extractor; the working directory defaults to dir().
    RunResult run(std::vector<std::string> args = {}, RunOptions options = {}) const;

    // Files in dir() after a run. Paths are relative to dir().
    bool exists(const fs::path& relative) const;
    std::string read(const fs::path& relative) const;  // empty when missing
    // Everything below dir() except the self-extractor, sorted, '/' separators,
    // directories with a trailing '/'.
    std::vector<std::string> list() const;

private:
    TempDir dir_;
    fs::path exe_;
};

// Whole-file read for tests; empty when the file can't be read.
std::string read_text(const fs::path& path);
// Sorted relative listing of a directory tree, as SfxRunner::list gives it.
std::vector<std::string> list_tree(const fs::path& root);

}  // namespace qov::test
