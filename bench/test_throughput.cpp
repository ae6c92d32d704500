// test_throughput: how fast the stub tests compressed members, beside zlib's inflate on
// the same files, and the stub's peak memory.
//
//   test_throughput [--level N] [--runs N] [--stub PATH] FILE...
//
// Every file becomes one compressed member of a self-extractor made with the real stub;
// the stub is run with "-t -i" (output discarded) and timed over several runs, the best
// run counting. zlib compresses the same files at its default level and inflates them in
// this process, with a CRC-32 over the output as the stub computes one. Throughput is
// MB (10^6 bytes) of member data per second.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "pack/archive_writer.h"
#include "pack/encode/compressor.h"
#include "pack/sfx.h"

namespace {

using Clock = std::chrono::steady_clock;
using qov::pack::Bytes;

struct StubRun {
    double seconds;
    long peak_kib;
    int status;
};

StubRun run_stub(const std::string& path) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    char* const argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("-t"), const_cast<char*>("-i"), nullptr};
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, path.c_str(), &actions, nullptr, argv, environ) != 0) return {0, 0, -1};
    posix_spawn_file_actions_destroy(&actions);
    int status = 0;
    struct rusage usage = {};
    wait4(child, &status, 0, &usage);
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    return {seconds, usage.ru_maxrss, status};
}

double zlib_inflate_seconds(const std::vector<Bytes>& originals, int runs, size_t* compressed_total) {
    std::vector<Bytes> packed;
    *compressed_total = 0;
    for (const Bytes& o : originals) {
        uLongf size = compressBound(o.size());
        Bytes out(size);
        compress2(out.data(), &size, o.data(), o.size(), Z_DEFAULT_COMPRESSION);
        out.resize(size);
        *compressed_total += size;
        packed.push_back(std::move(out));
    }
    double best = 1e30;
    Bytes buffer;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        uLong crc_sum = 0;
        for (size_t k = 0; k < originals.size(); ++k) {
            buffer.resize(originals[k].size() + 1);
            uLongf size = buffer.size();
            uncompress(buffer.data(), &size, packed[k].data(), packed[k].size());
            crc_sum ^= crc32(0, buffer.data(), size);
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        if (crc_sum == 0x12345678) std::puts("");  // keeps the work from being optimised away
    }
    return best;
}

// Runs the stub several times; gives the best time and the largest peak memory. This
// runs in a fresh process of its own (see main): a child forked from the process that
// holds the corpus would count that memory as its own until its exec.
StubRun measure_stub_runs(const std::string& sfx, int runs) {
    StubRun best = {1e30, 0, 0};
    for (int r = 0; r < runs; ++r) {
        StubRun one = run_stub(sfx);
        if (!WIFEXITED(one.status) || WEXITSTATUS(one.status) != 0) return one;
        best.seconds = std::min(best.seconds, one.seconds);
        best.peak_kib = std::max(best.peak_kib, one.peak_kib);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4 && std::string(argv[1]) == "--measure") {
        StubRun r = measure_stub_runs(argv[2], std::atoi(argv[3]));
        std::printf("%d %.6f %ld\n", r.status, r.seconds, r.peak_kib);
        return 0;
    }
    int level = 6, runs = 3;
    std::string stub = (std::filesystem::path(argv[0]).parent_path() / "../src/qovsfx").string();
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--level" && i + 1 < argc) level = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--stub" && i + 1 < argc) stub = argv[++i];
        else files.push_back(a);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: test_throughput [--level N] [--runs N] [--stub PATH] FILE...\n");
        return 2;
    }
    auto stub_bytes = qov::pack::read_file(stub);
    if (!stub_bytes) {
        std::fprintf(stderr, "test_throughput: can't read the stub %s\n", stub.c_str());
        return 1;
    }

    std::vector<Bytes> originals;
    qov::pack::ArchiveBuilder archive;
    archive.main();
    size_t original_total = 0, compressed_total = 0;
    const auto pack_start = Clock::now();
    for (const std::string& f : files) {
        auto bytes = qov::pack::read_file(f);
        if (!bytes) {
            std::fprintf(stderr, "test_throughput: can't read %s\n", f.c_str());
            return 1;
        }
        qov::pack::MemberSpec m;
        m.name = std::string(1, 'M').append(std::to_string(originals.size()));
        m.method = 1;
        m.data = qov::pack::compress(bytes->data(), bytes->size(), {level, 65536});
        m.original = *bytes;
        original_total += bytes->size();
        compressed_total += m.data.size();
        archive.member(m);
        originals.push_back(std::move(*bytes));
    }
    archive.end();
    const double pack_seconds = std::chrono::duration<double>(Clock::now() - pack_start).count();

    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / std::string("qov-bench-").append(std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string sfx = (dir / "bench.run").string();
    qov::pack::write_executable(sfx, qov::pack::join_sfx(*stub_bytes, archive.bytes()));

    StubRun best = {0, 0, -1};
    const std::string measure = std::string(argv[0]).append(" --measure ").append(sfx).append(" ").append(std::to_string(runs));
    if (std::FILE* p = popen(measure.c_str(), "r")) {
        if (std::fscanf(p, "%d %lf %ld", &best.status, &best.seconds, &best.peak_kib) != 3) best.status = -1;
        pclose(p);
    }
    if (!WIFEXITED(best.status) || WEXITSTATUS(best.status) != 0) {
        std::fprintf(stderr, "test_throughput: the stub failed its test run (status %d)\n", best.status);
        return 1;
    }
    size_t zlib_compressed = 0;
    const double zlib_seconds = zlib_inflate_seconds(originals, runs, &zlib_compressed);
    std::filesystem::remove_all(dir);

    const double mb = original_total / 1e6;
    std::printf("files %zu, member data %.2f MB\n", files.size(), mb);
    std::printf("%-28s %12s %10s %10s\n", "", "compressed", "seconds", "MB/s");
    const std::string label = std::string("qovsfx -t (level ").append(std::to_string(level)).append(")");
    std::printf("%-28s %12zu %10.3f %10.1f\n", label.c_str(),
                compressed_total, best.seconds, mb / best.seconds);
    std::printf("%-28s %12zu %10.3f %10.1f\n", "zlib inflate + crc32", zlib_compressed, zlib_seconds,
                mb / zlib_seconds);
    std::printf("stub peak memory (max RSS): %ld KiB\n", best.peak_kib);
    std::printf("packing took %.2f s\n", pack_seconds);
    return 0;
}
