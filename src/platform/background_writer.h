// The second thread of an extraction on POSIX systems. A small new file's bytes are
// held in memory while its member is decoded; its close hands it to the thread, which
// writes the bytes, sets the mode and times and closes it while the member walk goes
// on with the next member. At most one file is in the thread's hands: the walk waits
// for it (settle) before it hands over the next, and learns then whether it was
// written whole. A file that was not is removed by the thread, in its directory,
// which the walk keeps open until then (wait_for_directory).
//
// The thread makes its system calls itself, without the C library (whose error
// number it would share with the walk), and blocks every signal as it starts.
#pragma once
#include <stddef.h>
#include <stdint.h>
#include <time.h>

#include "platform/file_system.h"

namespace qov {

// What a file is to become once its bytes are in memory. Everything starts at zero,
// so that the writer takes no code to set up.
struct HeldFile {
    static constexpr size_t kNameSize = 256;
    bool held;   // the walk fills it
    int handle;
    int directory;  // the system's handle (or its working-directory value)
    char name[kNameSize];
    size_t length;
    size_t written;  // by the thread: the bytes that went out
    unsigned mode;  // kFsModeKept: as made
    bool timed;
    struct timespec time;
    uint8_t data[kFsHeldBytes];
};

class BackgroundWriter {
public:
    // Holds the bytes of the new file `handle`, made as `name` in `directory`, from now
    // on; false when there is no thread to hand it to (a single processor, or it could
    // not be started), the name does not fit, or the system is not one the thread's
    // calls are written for.
    bool hold(int handle, int directory, const char* name);
    bool holds(int handle) const { return filling().held && handle == filling().handle; }
    HeldFile& filling() { return files_[posted_ % 2]; }
    const HeldFile& filling() const { return files_[posted_ % 2]; }
    // The file is no longer held: what it holds is the caller's to write.
    HeldFile& stop_holding();
    // Hands the file being filled to the thread.
    void hand_over();
    // Waits for the file handed over last; false when it was not written whole, with
    // the count of its bytes that went out.
    bool settle(size_t& written);
    // Waits for the file in the thread's hands when it was made in `directory`, which
    // the caller is about to close; its verdict is kept for settle.
    void wait_for_directory(int directory);

    // The thread's side.
    [[noreturn]] void serve();

private:
    void wait_for_thread();

    HeldFile files_[2];
    // Counts of files handed over and finished, and whether either side sleeps on them.
    uint32_t posted_;
    uint32_t finished_;
    uint32_t thread_asleep_;
    uint32_t walk_waiting_;
    bool failed_;    // a file since the last settle was not written whole
    size_t failed_written_;  // the bytes of that file that went out
    bool in_hands_;  // a file is handed over and not yet settled
    enum class Thread : uint8_t { kNotTried, kRunning, kNone } thread_;
    alignas(16) uint8_t stack_[8192];
};

}  // namespace qov
