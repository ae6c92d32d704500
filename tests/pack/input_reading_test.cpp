// qovpack's inputs are read so that nothing a file does while it is packed can crash
// the packer or give a member whose CRC does not match its data: files cut short and
// rewritten during the run, files whose size the kernel reports as 0, and the largest
// size the format holds.
#include "archive/header.h"
#include "pack/sfx.h"
#include "platform/file_system.h"
#include "support/archive_reader.h"
#include "support/sfx_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <random>
#include <thread>
#include <unistd.h>

namespace qov::test {
namespace {

using pack::Bytes;

RunResult run_tool(const char* tool, const std::vector<std::string>& args, const fs::path& cwd) {
    RunOptions options;
    options.args = args;
    options.cwd = cwd;
    options.timeout = std::chrono::seconds(600);
    return run_process(tool, options);
}

TEST(InputReading, AFileCutShortAndRewrittenWhilePackedIsAnErrorOrPackedWhole) {
    TempDir dir;
    const fs::path file = dir.path() / "busy.bin";
    const size_t kSize = 8 << 20;
    Bytes content(kSize);
    std::mt19937 random(7);
    for (uint8_t& b : content) b = static_cast<uint8_t>(random() % 16);  // compresses, slowly
    ASSERT_TRUE(pack::write_file(file, content));

    // Rewrites the file in place with new bytes, then cuts it to half its size, over and
    // over, while qovpack runs.
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        for (uint8_t round = 0; !stop; ++round) {
            for (size_t at = 0; at < kSize; at += 4096) content[at] = round;
            ASSERT_EQ(::pwrite(fd, content.data(), kSize, 0), static_cast<ssize_t>(kSize));
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
            ASSERT_EQ(::ftruncate(fd, kSize / 2), 0);
            std::this_thread::sleep_for(std::chrono::milliseconds(15));
        }
        ::close(fd);
    });
    int packed = 0, refused = 0;
    for (int run = 0; run < 12; ++run) {
        SCOPED_TRACE(run);
        const std::string level = run % 2 ? "-0" : "-1";
        RunResult r = run_tool(QOVPACK_PATH, {level, "-q", "--archive", "-o", "out.qov", "busy.bin"}, dir.path());
        ASSERT_EQ(r.signal, 0) << r.err;
        if (r.exit_code == 1) {
            EXPECT_NE(r.err.find("busy.bin changed while it was packed"), std::string::npos) << r.err;
            ++refused;
            continue;
        }
        ASSERT_EQ(r.exit_code, 0) << r.err;
        ++packed;
        // Whatever was packed is whole: the extractor finds every CRC right.
        RunResult t = run_tool(QOVX_PATH, {"out.qov", "-t"}, dir.path());
        EXPECT_EQ(t.exit_code, 0) << t.out;
    }
    stop = true;
    writer.join();
    EXPECT_EQ(packed + refused, 12);
}

TEST(InputReading, FilesThatReportNoSizeAreReadToTheEnd) {
    TempDir dir;
    const std::string expected = read_text("/proc/version");
    ASSERT_FALSE(expected.empty());
    ASSERT_EQ(fs::file_size("/proc/version"), 0u);
    RunResult r = run_tool(QOVPACK_PATH, {"-0", "--archive", "-o", "out.qov", "/proc/version"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::string error;
    auto archive = parse_archive(*pack::read_file(dir.path() / "out.qov"), error);
    ASSERT_TRUE(archive) << error;
    ASSERT_EQ(archive->members.size(), 1u);
    EXPECT_EQ(archive->members[0].fixed.original_size, expected.size());
    EXPECT_EQ(std::string(archive->members[0].data.begin(), archive->members[0].data.end()), expected);
}

// Read whole when its member is written, a file that reports no size is compressed
// as any other (here one of several segments too), the same at any thread count, and
// installs with the bytes it had.
TEST(InputReading, FilesThatReportNoSizeAreCompressedTheSameAtAnyThreadCount) {
    int checked = 0;
    for (const char* source : {"/proc/version", "/proc/kallsyms"}) {
        SCOPED_TRACE(source);
        const std::string expected = read_text(source);
        if (expected.empty() || fs::file_size(source) != 0) continue;  // not on this system
        TempDir dir;
        std::optional<Bytes> first;
        for (const char* threads : {"1", "4"}) {
            SCOPED_TRACE(threads);
            RunResult r = run_tool(QOVPACK_PATH, {"-1", "-T", threads, "-q", "--archive", "-o", "out.qov", source},
                                   dir.path());
            ASSERT_EQ(r.exit_code, 0) << r.err;
            const std::optional<Bytes> archive = pack::read_file(dir.path() / "out.qov");
            ASSERT_TRUE(archive);
            if (first) {
                EXPECT_EQ(*archive, *first);
            }
            first = archive;
        }
        std::string error;
        auto parsed = parse_archive(*first, error);
        ASSERT_TRUE(parsed) << error;
        ASSERT_EQ(parsed->members.size(), 1u);
        EXPECT_EQ(parsed->members[0].fixed.original_size, expected.size());
        EXPECT_EQ(parsed->members[0].fixed.method, kMethodCompressed);
        fs::create_directory(dir.path() / "out");
        RunResult x = run_tool(QOVX_PATH, {(dir.path() / "out.qov").string(), "-y"}, dir.path() / "out");
        ASSERT_EQ(x.exit_code, 0) << x.out;
        const fs::path name = dir.path() / "out" / fs::path(source).filename();
        EXPECT_EQ(read_text(name), expected);
        ++checked;
    }
    EXPECT_GE(checked, 1);
}

TEST(InputReading, AFileOfTheLargestSizeTheFormatHoldsIsPacked) {
    TempDir dir;
    const uint64_t kLargest = 0xFFFFFFFFull;
    const fs::path big = dir.path() / "big.bin";
    std::ofstream(big).close();
    fs::resize_file(big, kLargest);  // sparse: reads as zeros, takes no disk space
    RunResult r = run_tool(QOVPACK_PATH, {"-q", "--archive", "-o", "big.qov", "big.bin"}, dir.path());
    ASSERT_EQ(r.exit_code, 0) << r.err;
    fs::remove(big);
    // Stored (the compressor stops one byte short), whole, and the archive ends behind it.
    PosixFileSystem files;
    ByteSource* source = files.open_source((dir.path() / "big.qov").c_str());
    ASSERT_NE(source, nullptr);
    ArchiveReader reader;
    reader.stream.attach(source);
    bool at_end = false;
    ASSERT_EQ(reader.read_header(true, at_end), Status::kOk);
    ASSERT_EQ(reader.read_header(false, at_end), Status::kOk);
    EXPECT_EQ(reader.header.original_size, kLargest);
    EXPECT_EQ(reader.header.compressed_size, kLargest);
    EXPECT_EQ(reader.header.method, kMethodStored);
    reader.stream.skip(kLargest);
    ASSERT_EQ(reader.read_header(false, at_end), Status::kOk);
    EXPECT_TRUE(at_end);
    EXPECT_EQ(reader.stream.tell(), fs::file_size(dir.path() / "big.qov"));
    reader.stream.attach(nullptr);
    files.close_source(source);
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"big.qov"});
}

}  // namespace
}  // namespace qov::test
