// The background writer's thread and the hand-over between it and the member walk:
// two counters the two sides advance, each side spinning a little before it sleeps
// on the other's counter (a futex), and a flag per side that says it sleeps, so that
// a wake-up is asked of the kernel only when someone waits for it.
#include "platform/background_writer.h"

#include <errno.h>
#include <sched.h>
#include <signal.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qov {

namespace {

constexpr int kFutexWaitPrivate = 128;  // FUTEX_WAIT | FUTEX_PRIVATE_FLAG
constexpr int kFutexWakePrivate = 129;  // FUTEX_WAKE | FUTEX_PRIVATE_FLAG
// About as long as the walk takes to decode a small member: the other side's next
// step mostly comes while the waiting side still spins.
constexpr int kSpins = 2000;
constexpr int kCpuMaskWords = 16;

#if defined(__x86_64__)
constexpr bool kThreadCallsWritten = true;

// A system call without the C library: the result, or the negated error number.
__attribute__((always_inline)) inline long direct_call(long number, long a = 0, long b = 0, long c = 0, long d = 0) {
    long result;
    register long r10 asm("r10") = d;
    asm volatile("syscall" : "=a"(result) : "a"(number), "D"(a), "S"(b), "d"(c), "r"(r10) : "rcx", "r11", "memory");
    return result;
}

void spin_pause() { __builtin_ia32_pause(); }
#else
constexpr bool kThreadCallsWritten = false;
inline long direct_call(long, long = 0, long = 0, long = 0, long = 0) { return -ENOSYS; }
void spin_pause() {}
#endif

long pointer_value(const void* p) { return reinterpret_cast<long>(p); }

void futex_wait(uint32_t* word, uint32_t value) {
    (void)direct_call(SYS_futex, pointer_value(word), kFutexWaitPrivate, value, 0);
}
void futex_wake(uint32_t* word) { (void)direct_call(SYS_futex, pointer_value(word), kFutexWakePrivate, 1); }

uint32_t load(const uint32_t& word) { return __atomic_load_n(&word, __ATOMIC_SEQ_CST); }
void store(uint32_t& word, uint32_t value) { __atomic_store_n(&word, value, __ATOMIC_SEQ_CST); }

// Spins, then sleeps, until `word` is no longer `value`; `asleep` tells the other
// side that a wake-up is wanted.
void wait_while(uint32_t& word, uint32_t value, uint32_t& asleep) {
    for (int spin = 0; spin < kSpins; ++spin) {
        if (load(word) != value) return;
        spin_pause();
    }
    store(asleep, 1);
    while (load(word) == value) futex_wait(&word, value);
    store(asleep, 0);
}

// Advances `word` and wakes the other side if it sleeps on it.
void advance(uint32_t& word, uint32_t& asleep) {
    store(word, word + 1);
    if (load(asleep)) futex_wake(&word);
}

// True when the process may run on more than one processor.
bool processors_to_spare() {
    unsigned long mask[kCpuMaskWords] = {};
    const long got = direct_call(SYS_sched_getaffinity, 0, sizeof mask, pointer_value(mask));
    int words_in_use = 0;
    for (long k = 0; k < got / static_cast<long>(sizeof mask[0]); ++k) {
        if (mask[k] & (mask[k] - 1)) return true;
        words_in_use += mask[k] != 0;
    }
    return words_in_use > 1;
}

// Writes, mode, times and close, as the walk would make them itself; a file not
// written whole goes.
__attribute__((no_sanitize("address", "undefined"))) bool write_out(HeldFile& f) {
    const uint8_t* p = f.data;
    bool whole = true;
    for (size_t left = f.length; left > 0;) {
        // No signal reaches this thread: a call is never interrupted.
        const long n = direct_call(SYS_write, f.handle, pointer_value(p), static_cast<long>(left));
        if (n <= 0) {
            whole = false;
            break;
        }
        p += n;
        left -= static_cast<size_t>(n);
    }
    if (whole && f.mode != kFsModeKept) (void)direct_call(SYS_fchmod, f.handle, f.mode);
    if (whole && f.timed) {
        const struct timespec times[2] = {f.time, f.time};  // access and modification
        (void)direct_call(SYS_utimensat, f.handle, 0, pointer_value(times), 0);
    }
    f.written = static_cast<size_t>(p - f.data);
    if (direct_call(SYS_close, f.handle) != 0) whole = false;
    if (!whole) (void)direct_call(SYS_unlinkat, f.directory, pointer_value(f.name), 0);
    return whole;
}

[[noreturn]] __attribute__((no_sanitize("address", "undefined"))) void thread_entry(BackgroundWriter* writer) {
    writer->serve();
}

// Makes the thread on the stack that ends at `stack_top`. It starts after the system
// call with every register but the stack pointer as the caller had them, and calls
// the entry at once; it never comes back.
bool start_thread(BackgroundWriter* writer, uint8_t* stack_top) {
    if (!kThreadCallsWritten || !processors_to_spare()) return false;
    constexpr long kFlags = CLONE_VM | CLONE_FS | CLONE_FILES | CLONE_SIGHAND | CLONE_THREAD | CLONE_SYSVSEM;
    long made;
#if defined(__x86_64__)
    register long no_thread_id asm("r10") = 0;
    register long no_tls asm("r8") = 0;
    asm volatile(
        "syscall\n\t"
        "test %%rax, %%rax\n\t"
        "jnz 1f\n\t"
        "mov %[writer], %%rdi\n\t"
        "call *%[entry]\n"
        "1:"
        : "=a"(made)
        : "a"(SYS_clone), "D"(kFlags), "S"(stack_top), "d"(0), "r"(no_thread_id), "r"(no_tls), [writer] "r"(writer),
          [entry] "r"(thread_entry)
        : "rcx", "r11", "memory");
#else
    made = -ENOSYS;
#endif
    return made > 0;
}

}  // namespace

// Every signal goes to the walk, which waits for some of them while it blocks them.
__attribute__((no_sanitize("address", "undefined"))) void BackgroundWriter::serve() {
    constexpr unsigned long kAllSignals = ~0ul;
    (void)direct_call(SYS_rt_sigprocmask, SIG_BLOCK, pointer_value(&kAllSignals), 0, sizeof kAllSignals);
    for (uint32_t done = 0;; ++done) {
        wait_while(posted_, done, thread_asleep_);
        HeldFile& f = files_[done % 2];
        if (!write_out(f) && !failed_) {
            failed_ = true;
            failed_written_ = f.written;
        }
        advance(finished_, walk_waiting_);
    }
}

bool BackgroundWriter::hold(int handle, int directory, const char* name) {
    if (thread_ == Thread::kNotTried)
        thread_ = start_thread(this, stack_ + sizeof stack_) ? Thread::kRunning : Thread::kNone;
    const size_t n = strlen(name);
    if (thread_ != Thread::kRunning || n >= HeldFile::kNameSize) return false;
    HeldFile& f = filling();
    f.held = true;
    f.handle = handle;
    f.directory = directory;
    memcpy(f.name, name, n + 1);
    f.length = 0;
    f.mode = kFsModeKept;
    f.timed = false;
    return true;
}

HeldFile& BackgroundWriter::stop_holding() {
    HeldFile& f = filling();
    f.held = false;
    return f;
}

void BackgroundWriter::hand_over() {
    if (in_hands_) wait_for_thread();  // one at a time; its verdict stays for settle
    in_hands_ = true;
    filling().held = false;
    advance(posted_, thread_asleep_);
}

void BackgroundWriter::wait_for_thread() { wait_while(finished_, load(posted_) - 1, walk_waiting_); }

bool BackgroundWriter::settle(size_t& written) {
    if (!in_hands_) return true;
    wait_for_thread();
    in_hands_ = false;
    const bool whole = !failed_;
    written = failed_written_;
    failed_ = false;
    return whole;
}

void BackgroundWriter::wait_for_directory(int directory) {
    if (in_hands_ && files_[(posted_ - 1) % 2].directory == directory) wait_for_thread();
}

}  // namespace qov
