// The background writer through the POSIX file system: a held file is written whole,
// with its mode and exact time, once its close has handed it over and settle has
// waited for it; bytes beyond what a file may hold go out with what it holds; a write
// that fails (here past a file-size limit) is told by settle, and the file is gone,
// also when its directory was closed first; a discarded file is never written.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "platform/file_system.h"
#include "support/sfx_runner.h"

namespace qov {
namespace {

constexpr int64_t kSeconds = 1234567890;
constexpr uint32_t kNanoseconds = 987654321;

struct Directory {
    test::TempDir temp;
    PosixFileSystem files;
    int handle = -1;
    Directory() {
        FsOpenFailure why;
        handle = files.open_directory(kFsWorkingDirectory, temp.path().c_str(), true, why);
    }
    ~Directory() {
        if (handle >= 0) files.close_directory(handle);
    }
};

std::vector<uint8_t> pattern(size_t n) {
    std::vector<uint8_t> bytes(n);
    for (size_t k = 0; k < n; ++k) bytes[k] = static_cast<uint8_t>(k * 7 + k / 251);
    return bytes;
}

// Makes `name`, holds it (false when the system has no second thread to spare) and
// writes `bytes` in pieces of `piece`.
bool held_file(Directory& d, const char* name, const std::vector<uint8_t>& bytes, size_t piece, int& handle) {
    handle = d.files.create_new(d.handle, name);
    EXPECT_GE(handle, 0);
    if (!d.files.hold(handle, d.handle, name)) return false;
    for (size_t at = 0; at < bytes.size(); at += piece)
        EXPECT_TRUE(d.files.write(handle, bytes.data() + at, std::min(piece, bytes.size() - at)));
    return true;
}

TEST(BackgroundWriter, WritesAHeldFileWholeWithItsModeAndTimeAndWhatDoesNotFitToo) {
    for (const size_t size : {size_t{0}, size_t{10000}, kFsHeldBytes, kFsHeldBytes + 1000}) {
        Directory d;
        const std::vector<uint8_t> bytes = pattern(size);
        int handle;
        if (!held_file(d, "f", bytes, 4096, handle)) GTEST_SKIP() << "no processor to spare";
        EXPECT_EQ(d.files.set_mode_and_time(handle, 0640, kSeconds, kNanoseconds), 0);
        EXPECT_TRUE(d.files.close(handle));
        size_t written = 0;
        EXPECT_TRUE(d.files.settle(written)) << size;
        const std::string text = test::read_text(d.temp.path() / "f");
        EXPECT_EQ(std::vector<uint8_t>(text.begin(), text.end()), bytes) << size;
        struct stat st;
        ASSERT_EQ(stat((d.temp.path() / "f").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0640u) << size;
        EXPECT_EQ(st.st_mtim.tv_sec, kSeconds) << size;
        EXPECT_EQ(st.st_mtim.tv_nsec, kNanoseconds) << size;
        EXPECT_TRUE(d.files.settle(written)) << "nothing is in hand any more";
    }
}

TEST(BackgroundWriter, AFailedWriteIsToldBySettleAndTheFileIsGoneEvenWithItsDirectoryClosed) {
    struct rlimit before;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    void (*handler)(int) = signal(SIGXFSZ, SIG_IGN);
    for (const bool close_directory_first : {false, true}) {
        Directory d;
        int handle;
        const std::vector<uint8_t> bytes = pattern(8000);
        if (!held_file(d, "cut", bytes, 8000, handle)) GTEST_SKIP() << "no processor to spare";
        struct rlimit small = before;
        small.rlim_cur = 4096;
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
        EXPECT_TRUE(d.files.close(handle));  // the failure comes later
        if (close_directory_first) {
            d.files.close_directory(d.handle);
            d.handle = -1;
        }
        size_t written = 0;
        const bool whole = d.files.settle(written);
        ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
        EXPECT_FALSE(whole) << close_directory_first;
        EXPECT_EQ(written, 4096u) << "the bytes that went out before the limit";
        EXPECT_FALSE(std::filesystem::exists(d.temp.path() / "cut")) << close_directory_first;
        EXPECT_TRUE(d.files.settle(written)) << "the failure is told once";
    }
    signal(SIGXFSZ, handler);
}

TEST(BackgroundWriter, ADiscardedFileIsNeverWritten) {
    Directory d;
    int handle;
    if (!held_file(d, "gone", pattern(3000), 3000, handle)) GTEST_SKIP() << "no processor to spare";
    d.files.discard(handle);
    size_t written = 0;
    EXPECT_TRUE(d.files.settle(written));
    EXPECT_EQ(std::filesystem::file_size(d.temp.path() / "gone"), 0u);
    // The next file is held and written as usual.
    const std::vector<uint8_t> bytes = pattern(500);
    ASSERT_TRUE(held_file(d, "next", bytes, 100, handle));
    EXPECT_TRUE(d.files.close(handle));
    EXPECT_TRUE(d.files.settle(written));
    EXPECT_EQ(test::read_text(d.temp.path() / "next").size(), 500u);
}

}  // namespace
}  // namespace qov
