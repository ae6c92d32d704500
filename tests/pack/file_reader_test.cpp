// The packer's input reader and the segment queue built on it: a file that moves while
// its member is read is caught, and every byte of a member is read once, so the
// history a segment is compressed against is the very bytes the segment before it
// was made of.
#include "pack/archive_writer.h"
#include "pack/file_reader.h"
#include "pack/sfx.h"
#include "pack/segment_queue.h"
#include "support/sfx_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fcntl.h>
#include <functional>
#include <random>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace qov::test {
namespace {

using pack::Bytes;
using pack::FileReader;

Bytes noise(size_t size, unsigned seed) {
    Bytes bytes(size);
    std::mt19937 random(seed);
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random() % 16);
    return bytes;
}

// Sets the file's modification time one second later than it is, as a write a little
// later would have done.
void move_mtime(const fs::path& file) {
    struct stat st;
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    struct timespec times[2] = {st.st_atim, st.st_mtim};
    times[1].tv_sec += 1;
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

TEST(FileReader, AFileThatMovesWhileItIsReadIsCaught) {
    const size_t kSize = 3 << 20;
    struct Case {
        const char* name;
        std::function<void(const fs::path&)> meanwhile;  // done between open and the reads
        bool reads;     // all the file's bytes are read back as they were written
        bool finishes;  // the file is found as it was opened
    };
    const Case cases[] = {
        {"untouched", [](const fs::path&) {}, true, true},
        {"cut short", [&](const fs::path& f) { fs::resize_file(f, kSize / 2); }, false, false},
        {"grown", [&](const fs::path& f) { fs::resize_file(f, kSize + 1); }, true, false},
        {"rewritten in place",
         [&](const fs::path& f) {
             const Bytes other = noise(kSize, 2);
             const int fd = ::open(f.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
             ::close(fd);
             move_mtime(f);
         },
         false, false},
        {"modification time moved", [](const fs::path& f) { move_mtime(f); }, true, false},
        {"replaced under its name",
         [&](const fs::path& f) {
             ASSERT_TRUE(pack::write_file(f.string() + ".new", noise(kSize, 1)));
             fs::rename(f.string() + ".new", f);
         },
         true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const fs::path file = dir.path() / "input.bin";
        const Bytes content = noise(kSize, 1);
        ASSERT_TRUE(pack::write_file(file, content));
        FileReader reader;
        std::string error;
        ASSERT_TRUE(reader.open(file, kSize, error)) << error;
        EXPECT_EQ(reader.size(), kSize);
        c.meanwhile(file);
        Bytes all, piece;
        bool read = true;
        for (uint64_t at = 0; read && at < kSize; at += 1 << 20) {
            read = reader.read(at, 1 << 20, piece, error);
            all.insert(all.end(), piece.begin(), piece.end());
        }
        EXPECT_EQ(read && all == content, c.reads);
        if (!read) {
            EXPECT_EQ(error, file.string() + " changed while it was packed");
            continue;
        }
        error.clear();
        EXPECT_EQ(reader.finish(error), c.finishes);
        EXPECT_EQ(error, c.finishes ? "" : file.string() + " changed while it was packed");
    }
}

TEST(FileReader, OpeningChecksTheSizeTheWalkSaw) {
    TempDir dir;
    const fs::path file = dir.path() / "input.bin";
    ASSERT_TRUE(pack::write_file(file, noise(1000, 3)));
    FileReader reader;
    std::string error;
    EXPECT_FALSE(reader.open(file, 999, error));
    EXPECT_EQ(error, file.string() + " changed while it was packed");
    FileReader directory;
    EXPECT_FALSE(directory.open(dir.path(), 0, error));
    EXPECT_NE(error.find("no longer a regular file"), std::string::npos) << error;
}

TEST(FileReader, AFileThatReportsNoSizeIsReadToItsEndWithinTheLimit) {
    const std::string expected = read_text("/proc/version");
    ASSERT_GT(expected.size(), 10u);
    for (size_t limit : {expected.size(), expected.size() + 1, size_t{16} << 20, expected.size() - 1, size_t{10}}) {
        SCOPED_TRACE(limit);
        FileReader reader;
        std::string error;
        ASSERT_TRUE(reader.open("/proc/version", 0, error)) << error;
        Bytes bytes;
        const bool read = reader.read_all(limit, bytes, error);
        EXPECT_EQ(read, limit >= expected.size()) << error;
        if (read) {
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), expected);
            EXPECT_TRUE(reader.finish(error)) << error;
        } else {
            EXPECT_NE(error.find("/proc/version reports no size and holds more than " + std::to_string(limit)),
                      std::string::npos)
                << error;
        }
    }
}

// Takes every segment of one member from a queue and checks what ties them: each
// segment's history is the end of the bytes the segment before it came with. Returns
// the member's bytes as the segments had them, and the first error.
Bytes take_member(pack::SegmentQueue& queue, uint64_t size, std::string& error) {
    Bytes bytes;
    for (size_t k = 0; k < pack::SegmentQueue::segments_of(size); ++k) {
        const pack::SegmentResult result = queue.take();
        if (!result.error.empty()) {
            if (error.empty()) error = result.error;
            continue;
        }
        if (!error.empty()) continue;
        const std::span<const uint8_t> input = result.input();
        EXPECT_EQ(input.size(), std::min<uint64_t>(pack::kSegmentBytes, size - bytes.size()));
        EXPECT_EQ(result.history, std::min(bytes.size(), pack::kSegmentHistory));
        EXPECT_TRUE(std::equal(result.buffer.begin(), result.buffer.begin() + std::ptrdiff_t(result.history),
                               bytes.end() - std::ptrdiff_t(result.history)))
            << "segment " << k << " was compressed against other bytes than its predecessor's";
        bytes.insert(bytes.end(), input.begin(), input.end());
    }
    return bytes;
}

TEST(SegmentQueue, EachSegmentIsReadOnceAndItsHistoryIsItsPredecessorsBytes) {
    TempDir dir;
    const size_t kSize = (6 << 20) + 12345;
    const fs::path still = dir.path() / "still.bin";
    const fs::path busy = dir.path() / "busy.bin";
    const Bytes content = noise(kSize, 5);
    ASSERT_TRUE(pack::write_file(still, content));
    ASSERT_TRUE(pack::write_file(busy, content));

    // busy.bin is rewritten in place, a different byte at every 4 KiB each round, all
    // the time the queue reads it; still.bin, behind it, is left alone.
    std::atomic<bool> stop{false};
    std::atomic<int> rounds{0};
    std::thread writer([&] {
        Bytes other = content;
        const int fd = ::open(busy.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (uint8_t round = 1; !stop; ++round) {
            for (size_t at = 0; at < kSize; at += 4096) other[at] = round;
            ASSERT_EQ(::pwrite(fd, other.data(), kSize, 0), static_cast<ssize_t>(kSize));
            ++rounds;
        }
        ::close(fd);
    });
    while (rounds == 0) std::this_thread::yield();
    for (unsigned threads : {1u, 4u}) {
        SCOPED_TRACE(threads);
        pack::SegmentQueue queue({{busy, kSize}, {still, kSize}}, {1, 65536}, threads);
        std::string error;
        take_member(queue, kSize, error);
        // Rewritten from before it was opened to after it was read: its times moved.
        EXPECT_EQ(error, busy.string() + " changed while it was packed");
        error.clear();
        EXPECT_EQ(take_member(queue, kSize, error), content);
        EXPECT_EQ(error, "");
    }
    stop = true;
    writer.join();
}

}  // namespace
}  // namespace qov::test
