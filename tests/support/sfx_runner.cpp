// Child processes for end-to-end tests: fork and exec with pipes on all three
// standard streams, a poll loop that feeds input and drains output until both
// output pipes close, and a deadline after which the child's group is killed.
#include "support/sfx_runner.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace qov::test {

namespace {

using Clock = std::chrono::steady_clock;

// A program may also exit with 127 by itself, so a failed start is told by the report pipe and not
// by this status.
constexpr int kExecFailedStatus = 127;

// Gives every entry below `root` owner write and search rights, so a tree that a
// test left read-only can still be removed.
void make_removable(const fs::path& root) {
    // The root gets its rights before the iterator opens it. In the loop each directory gets them
    // before increment steps down into it; the other order would skip what lies below an
    // unreadable directory.
    std::error_code ec;
    fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ec);
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Setting permissions follows links, so a link in the tree could otherwise change an entry
        // outside it.
        if (it->is_symlink(ec)) continue;
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
}

// argv and envp as the exec call wants them, built before the fork.
struct ExecArgs {
    // The two string vectors own the bytes that argv and envp point into, so they must live
    // unchanged until the exec.
    std::vector<std::string> strings;
    std::vector<char*> argv;
    std::vector<std::string> env_strings;
    std::vector<char*> envp;
};

void build_exec_args(const fs::path& exe, const RunOptions& options, ExecArgs& a) {
    a.strings.push_back(options.argv0.value_or(exe.string()));
    a.strings.insert(a.strings.end(), options.args.begin(), options.args.end());
    // Pointers are taken only once the last string is in. A vector that grows moves its strings,
    // and a short string keeps its bytes inside the object, so earlier pointers would dangle. The
    // environment below is built in the same order.
    for (std::string& s : a.strings) a.argv.push_back(s.data());
    a.argv.push_back(nullptr);

    for (char** e = environ; *e; ++e) {
        std::string entry = *e;
        // For "HOME=/root" the key is "HOME". An inherited entry that the options set as well is
        // left out, so the child doesn't get two values for one name.
        std::string key = entry.substr(0, entry.find('='));
        bool replaced = std::any_of(options.env.begin(), options.env.end(),
                                    [&](const auto& kv) { return kv.first == key; });
        if (!replaced) a.env_strings.push_back(entry);
    }
    for (const auto& [key, value] : options.env) a.env_strings.push_back(key + "=" + value);
    for (std::string& s : a.env_strings) a.envp.push_back(s.data());
    a.envp.push_back(nullptr);
}

void set_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Sets the caller's variable to -1, which the pump loop reads as closed and which makes a second
// call do nothing.
void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// In the child, after the fork: only async-signal-safe calls. When the program
// can't be started, errno goes back through `report` (closed by a successful exec).
[[noreturn]] void exec_child(const fs::path& exe, const char* cwd, ExecArgs& a, int in_read,
                             int out_write, int err_write, int report, Stdin mode,
                             const std::optional<uint64_t>& file_size_limit, bool file_size_signal_default) {
    ::setpgid(0, 0);
    if (file_size_limit) {
        ::signal(SIGXFSZ, file_size_signal_default ? SIG_DFL : SIG_IGN);  // stays so across the exec
        // Soft and hard limit are the same, so an unprivileged child can't raise it again.
        const rlimit limit = {static_cast<rlim_t>(*file_size_limit), static_cast<rlim_t>(*file_size_limit)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // With Closed the program starts without a descriptor 0. Otherwise dup2 makes a copy that
    // stays open across the exec, while the pipe's own descriptors close there.
    if (mode == Stdin::Closed) ::close(STDIN_FILENO);
    else ::dup2(in_read, STDIN_FILENO);
    ::dup2(out_write, STDOUT_FILENO);
    ::dup2(err_write, STDERR_FILENO);
    // A failed chdir skips the exec and falls through to the report, so a bad working directory
    // counts as a program that could not start.
    if (!cwd || ::chdir(cwd) == 0) ::execve(exe.c_str(), a.argv.data(), a.envp.data());
    // Saved at once, before the next system call can change it.
    int error = errno;
    ssize_t ignored = ::write(report, &error, sizeof error);
    (void)ignored;
    ::_exit(kExecFailedStatus);
}

// True when the child reported that it could not start its program.
bool exec_failed(int report) {
    // Blocks until the child has either started its program or failed. A successful exec closes
    // the pipe and the read gives 0 bytes; a failure delivers one whole int.
    int error = 0;
    ssize_t n;
    do n = ::read(report, &error, sizeof error);
    while (n < 0 && errno == EINTR);
    return n == static_cast<ssize_t>(sizeof error);
}

// Feeds the input and drains both outputs until they close or the deadline passes.
// False on timeout.
// With an interrupt, the signal goes to `pid` as soon as its text has appeared on
// standard output; `sent_at` records when.
bool pump(int& in_fd, int& out_fd, int& err_fd, const RunOptions& options, pid_t pid, RunResult& result,
          Clock::time_point deadline, Clock::time_point& sent_at) {
    const std::string& input = options.input;
    size_t fed = 0;
    const bool close_when_fed = !options.hold_input_open;
    // With nothing to feed, the pipe closes before the loop, so the child reads end of file at
    // once.
    if (in_fd >= 0 && input.empty() && close_when_fed) close_fd(in_fd);
    char buffer[65536];
    // An output closes only when the last process holding it lets go, so a background process of
    // the child keeps this loop going up to the deadline.
    while (out_fd >= 0 || err_fd >= 0) {
        // Worked out anew each round, so a child that prints steadily can't stretch the deadline.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return false;
        pollfd fds[3];
        int count = 0;
        auto watch = [&](int fd, short events) {
            if (fd >= 0) fds[count++] = {fd, events, 0};
        };
        watch(out_fd, POLLIN);
        watch(err_fd, POLLIN);
        // Watched only while input is left. A pipe with room is always ready for writing, so with
        // hold_input_open the loop would otherwise spin once all is fed.
        if (fed < input.size()) watch(in_fd, POLLOUT);
        int ready = ::poll(fds, count, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return false;
        for (int k = 0; k < count; ++k) {
            // A hang-up sets revents without being asked for; the read below then gives the end of
            // file.
            if (fds[k].revents == 0) continue;
            int fd = fds[k].fd;
            if (fd == in_fd) {
                ssize_t n = ::write(fd, input.data() + fed, input.size() - fed);
                if (n > 0) fed += static_cast<size_t>(n);
                // EAGAIN means the pipe is full and the rest waits for a later round. Another
                // error, such as EPIPE from a child that has closed its input, gives up the rest.
                if ((n < 0 && errno != EAGAIN) || (fed == input.size() && close_when_fed)) close_fd(in_fd);
                continue;
            }
            ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                (fd == out_fd ? result.out : result.err).append(buffer, static_cast<size_t>(n));
                // The whole output so far is searched, not just this piece, so a text split over
                // two reads is still found. The saved copy also marks the signal as sent, which
                // keeps it to one.
                if (options.interrupt && !result.out_when_interrupted &&
                    result.out.find(options.interrupt->when_output_has) != std::string::npos) {
                    result.out_when_interrupted = result.out;
                    sent_at = Clock::now();
                    ::kill(pid, options.interrupt->signal);
                }
            } else if (n == 0 || errno != EAGAIN) {
                // End of file or a real read error closes this stream only; the other is drained
                // on.
                close_fd(fd == out_fd ? out_fd : err_fd);
            }
        }
    }
    return true;
}

void record_status(int status, RunResult& result) {
    // A status that fits neither case leaves the result at its defaults, exit code -1 and signal
    // 0.
    if (WIFEXITED(status)) {
        result.exit_code = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
}

// Waits for the child until the deadline; false when it is still running then.
bool wait_until(pid_t pid, Clock::time_point deadline, int& status) {
    // waitpid has no timeout of its own, so it is polled every 2 ms. The child is checked before
    // the clock, so one that has just ended at the deadline still counts as ended.
    for (;;) {
        pid_t done = ::waitpid(pid, &status, WNOHANG);
        if (done == pid) return true;
        if (done < 0 && errno != EINTR) return true;
        if (Clock::now() >= deadline) return false;
        ::usleep(2000);
    }
}

}  // namespace

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // mkdtemp writes the chosen name over the six X in place, so the pattern has to be a writable
    // string of its own.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/qov-test-XXXXXX";
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed: " + pattern);
    path_ = pattern;
}

TempDir::~TempDir() {
    make_removable(path_);
    // Errors go into a code that is ignored, since a destructor must not throw.
    std::error_code ec;
    fs::remove_all(path_, ec);
}

// The steps run in a fixed order: fork, wait for the start report, pump the streams, then reap the
// child. Pumping comes before reaping because a child with a full output pipe can't end until
// someone reads it.
RunResult run_process(const fs::path& exe, const RunOptions& options) {
    std::signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
    RunResult result;
    ExecArgs args;
    build_exec_args(exe, options, args);
    std::string cwd = options.cwd ? options.cwd->string() : std::string();

    int in_pipe[2], out_pipe[2], err_pipe[2], report_pipe[2];
    // Close-on-exec keeps the spare pipe ends out of the program. If it held the write end of its
    // own input it would never see end of file, and the closing of the report pipe is what tells
    // of a successful exec.
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0 ||
        ::pipe2(err_pipe, O_CLOEXEC) != 0 || ::pipe2(report_pipe, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe failed: ") + std::strerror(errno));

    pid_t pid = ::fork();
    if (pid < 0) throw std::runtime_error(std::string("fork failed: ") + std::strerror(errno));
    if (pid == 0)
        exec_child(exe, options.cwd ? cwd.c_str() : nullptr, args, in_pipe[0], out_pipe[1],
                   err_pipe[1], report_pipe[1], options.stdin_mode, options.file_size_limit,
                   options.file_size_signal_default);

    ::setpgid(pid, pid);  // also in the parent, so the kill below can't miss the group
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    ::close(err_pipe[1]);
    ::close(report_pipe[1]);
    // The parent's own write end must be closed by now, or this read would never see the end of
    // file.
    result.exec_failed = exec_failed(report_pipe[0]);
    ::close(report_pipe[0]);
    int in_fd = in_pipe[1], out_fd = out_pipe[0], err_fd = err_pipe[0];
    // Empty and Closed both drop the parent's end; with Empty the child still has a descriptor 0,
    // which reads as ended.
    if (options.stdin_mode != Stdin::Text) close_fd(in_fd);
    // Only the parent's ends become non-blocking, as the two ends of a pipe have separate flags. A
    // large write here could otherwise block while the child waits for its output to be read.
    for (int fd : {in_fd, out_fd, err_fd})
        if (fd >= 0) set_nonblocking(fd);

    // The time starts once the program is running, and the pump and the wait share the one
    // deadline.
    Clock::time_point deadline = Clock::now() + options.timeout;
    Clock::time_point sent_at;
    bool drained = pump(in_fd, out_fd, err_fd, options, pid, result, deadline, sent_at);
    int status = 0;
    // A child may close both outputs and run on, so its end is awaited separately. On timeout the
    // negative pid addresses the whole group, and the waitpid after it collects the killed child.
    if (!drained || !wait_until(pid, deadline, status)) {
        result.timed_out = true;
        ::kill(-pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    // sent_at is set only together with the saved output, so it is read only when that is there.
    if (result.out_when_interrupted)
        result.interrupt_to_exit = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - sent_at);
    close_fd(in_fd);
    close_fd(out_fd);
    close_fd(err_fd);
    record_status(status, result);
    return result;
}

const std::vector<uint8_t>& stub_bytes() {
    // Read once per test process and then shared. If the read throws, the static stays unset and
    // the next call tries again.
    static const std::vector<uint8_t> bytes = [] {
        std::string error;
        std::optional<std::vector<uint8_t>> stub = pack::read_file(QOVSFX_PATH, &error);
        if (!stub) throw std::runtime_error("cannot read the stub: " + error);
        return *stub;
    }();
    return bytes;
}

// dir_ is declared before exe_, so the directory exists by the time the executable's path is
// formed from it.
SfxRunner::SfxRunner(const std::vector<uint8_t>& archive, const pack::SfxOptions& sfx,
                     const std::string& exe_name)
    : exe_(dir_.path() / exe_name) {
    std::string error;
    if (!pack::write_executable(exe_, pack::join_sfx(stub_bytes(), archive, sfx), &error))
        throw std::runtime_error(error);
}

RunResult SfxRunner::run(std::vector<std::string> args, RunOptions options) const {
    options.args = std::move(args);
    // A directory the caller chose stays; args, in contrast, always replace those in the options.
    if (!options.cwd) options.cwd = dir();
    return run_process(exe_, options);
}

bool SfxRunner::exists(const fs::path& relative) const {
    // Looks at the entry itself and not through a link, so a dangling link counts as existing.
    std::error_code ec;
    return fs::exists(fs::symlink_status(dir() / relative, ec));
}

std::string SfxRunner::read(const fs::path& relative) const { return read_text(dir() / relative); }

std::vector<std::string> SfxRunner::list() const {
    std::vector<std::string> all = list_tree(dir());
    std::string self = exe_.filename().string();
    // Compares whole relative paths, so "setup.run" at the top goes but "APP/setup.run" stays.
    all.erase(std::remove(all.begin(), all.end(), self), all.end());
    return all;
}

std::string read_text(const fs::path& path) {
    std::optional<std::vector<uint8_t>> bytes = pack::read_file(path);
    return bytes ? std::string(bytes->begin(), bytes->end()) : std::string();
}

std::vector<std::string> list_tree(const fs::path& root) {
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().lexically_relative(root).generic_string();
        // A link to a directory is listed without the slash, and the iterator doesn't descend into
        // it.
        if (it->is_directory(ec) && !it->is_symlink(ec)) name += '/';
        names.push_back(name);
    }
    // Directory order is unspecified. Sorted by bytes, "APP/" comes just before what it holds,
    // such as "APP/R.TXT".
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace qov::test
