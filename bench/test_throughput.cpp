// test_throughput: how fast the stub tests (and extracts) compressed members, beside
// zlib's inflate and libdeflate's decoder on the same files, the stub's peak memory and
// size, and the CRC-32 beside libdeflate's.
//
//   test_throughput [--level N] [--runs N] [--stub PATH] [--keep PATH] [--extract]
//                   [--block-symbols N] [--zlib-flush BYTES] FILE...
//
// Every file becomes one compressed member of a self-extractor made with the real stub;
// the stub is run with "-t -i" (output discarded) and timed over several runs, the best
// run counting; with --extract it also extracts everything into a scratch folder. zlib
// compresses the same files at the same level (its own levels: 6 is gzip -6, 9 is
// gzip -9); zlib and libdeflate decode them in this process, each with a CRC-32 over
// the output as the stub computes one (the stub's time includes its process, reading
// its file and its own image check; the peers' times do not). Throughput is MB (10^6
// bytes) of member data per second. --block-symbols and --zlib-flush make shorter blocks
// on either side (more block headers and tables per byte), to weigh what a block costs.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>
#include <zlib.h>
#include <libdeflate.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "format/crc32.h"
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

// Runs the stub once: "-t -i", or with a target folder "-x -y -o -i FOLDER/".
StubRun run_stub(const std::string& path, const std::string& target) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    const std::string folder = target + "/";
    char* const test_argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("-t"), const_cast<char*>("-i"),
                               nullptr};
    char* const extract_argv[] = {const_cast<char*>(path.c_str()), const_cast<char*>("-x"), const_cast<char*>("-y"),
                                  const_cast<char*>("-o"), const_cast<char*>("-i"), const_cast<char*>(folder.c_str()),
                                  nullptr};
    char* const* argv = target.empty() ? test_argv : extract_argv;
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

// zlib's stream of one file; with flush_every, each piece of that many bytes ends a
// block of its own (Z_BLOCK: no empty block after it), to weigh the decoders' cost per
// block.
Bytes zlib_compress(const Bytes& o, int level, size_t flush_every) {
    if (flush_every == 0) {
        uLongf size = compressBound(o.size());
        Bytes out(size);
        compress2(out.data(), &size, o.data(), o.size(), level);
        out.resize(size);
        return out;
    }
    z_stream z = {};
    deflateInit(&z, level);
    Bytes out(deflateBound(&z, o.size()) + o.size() / flush_every * 8 + 64);
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    for (size_t at = 0;;) {
        const size_t piece = std::min(flush_every, o.size() - at);
        z.next_in = const_cast<Bytef*>(o.data() + at);
        z.avail_in = static_cast<uInt>(piece);
        at += piece;
        const bool last = at == o.size();
        deflate(&z, last ? Z_FINISH : Z_BLOCK);
        if (last) break;
    }
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

std::vector<Bytes> zlib_compress_all(const std::vector<Bytes>& originals, int level, size_t flush_every,
                                     size_t* compressed_total) {
    std::vector<Bytes> packed;
    *compressed_total = 0;
    for (const Bytes& o : originals) {
        packed.push_back(zlib_compress(o, level, flush_every));
        *compressed_total += packed.back().size();
    }
    return packed;
}

double zlib_inflate_seconds(const std::vector<Bytes>& originals, const std::vector<Bytes>& packed, int runs) {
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

// libdeflate's decoder on the same zlib streams, with its own CRC-32 over the output.
double libdeflate_seconds(const std::vector<Bytes>& originals, const std::vector<Bytes>& packed, int runs) {
    libdeflate_decompressor* d = libdeflate_alloc_decompressor();
    double best = 1e30;
    Bytes buffer;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        uint32_t crc_sum = 0;
        for (size_t k = 0; k < originals.size(); ++k) {
            buffer.resize(originals[k].size() + 1);
            size_t size = 0;
            libdeflate_zlib_decompress(d, packed[k].data(), packed[k].size(), buffer.data(), buffer.size(), &size);
            crc_sum ^= libdeflate_crc32(0, buffer.data(), size);
        }
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
        if (crc_sum == 0x12345678) std::puts("");
    }
    libdeflate_free_decompressor(d);
    return best;
}

// GB/s of a CRC-32 function over 64 MiB, the best of several runs.
template <class F>
double crc_gbps(F crc, const Bytes& data, int runs) {
    double best = 1e30;
    uint32_t sum = 0;
    for (int r = 0; r < runs; ++r) {
        const auto start = Clock::now();
        sum ^= crc(data.data(), data.size());
        best = std::min(best, std::chrono::duration<double>(Clock::now() - start).count());
    }
    if (sum == 0x12345678) std::puts("");
    return data.size() / best / 1e9;
}

// Runs the stub several times; gives the best time and the largest peak memory. This
// runs in a fresh process of its own (see main): a child forked from the process that
// holds the corpus would count that memory as its own until its exec.
StubRun measure_stub_runs(const std::string& sfx, int runs, const std::string& target) {
    StubRun best = {1e30, 0, 0};
    for (int r = 0; r < runs; ++r) {
        if (!target.empty()) {
            std::filesystem::remove_all(target);
            std::filesystem::create_directories(target);
        }
        StubRun one = run_stub(sfx, target);
        if (!WIFEXITED(one.status) || WEXITSTATUS(one.status) != 0) return one;
        best.seconds = std::min(best.seconds, one.seconds);
        best.peak_kib = std::max(best.peak_kib, one.peak_kib);
    }
    return best;
}

}  // namespace

int main(int argc, char** argv) {
    if ((argc == 4 || argc == 5) && std::string(argv[1]) == "--measure") {
        StubRun r = measure_stub_runs(argv[2], std::atoi(argv[3]), argc == 5 ? argv[4] : "");
        std::printf("%d %.6f %ld\n", r.status, r.seconds, r.peak_kib);
        return 0;
    }
    int level = 6, runs = 3;
    unsigned block_symbols = 65536;  // --block-symbols N: the packer's blocks at most N symbols
    size_t zlib_flush = 0;           // --zlib-flush BYTES: zlib's blocks of at most BYTES input
    std::string keep;  // --keep PATH: also write the self-extractor there
    bool extract = false;
    std::string stub = (std::filesystem::path(argv[0]).parent_path() / "../src/qovsfx").string();
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--level" && i + 1 < argc) level = std::atoi(argv[++i]);
        else if (a == "--runs" && i + 1 < argc) runs = std::atoi(argv[++i]);
        else if (a == "--stub" && i + 1 < argc) stub = argv[++i];
        else if (a == "--keep" && i + 1 < argc) keep = argv[++i];
        else if (a == "--block-symbols" && i + 1 < argc) block_symbols = static_cast<unsigned>(std::atoi(argv[++i]));
        else if (a == "--zlib-flush" && i + 1 < argc) zlib_flush = static_cast<size_t>(std::atol(argv[++i]));
        else if (a == "--extract") extract = true;
        else files.push_back(a);
    }
    if (files.empty()) {
        std::fprintf(stderr, "usage: test_throughput [--level N] [--runs N] [--stub PATH] [--keep PATH] [--extract] "
                             "[--block-symbols N] [--zlib-flush BYTES] FILE...\n");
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
        m.data = qov::pack::compress(bytes->data(), bytes->size(), {level, block_symbols});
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
    if (!keep.empty()) qov::pack::write_executable(keep, qov::pack::join_sfx(*stub_bytes, archive.bytes()));

    auto measure_stub = [&](const std::string& target) {
        StubRun r = {0, 0, -1};
        std::string measure = std::string(argv[0]).append(" --measure ").append(sfx).append(" ").append(std::to_string(runs));
        if (!target.empty()) measure.append(" ").append(target);
        if (std::FILE* p = popen(measure.c_str(), "r")) {
            if (std::fscanf(p, "%d %lf %ld", &r.status, &r.seconds, &r.peak_kib) != 3) r.status = -1;
            pclose(p);
        }
        return r;
    };
    const StubRun best = measure_stub("");
    if (!WIFEXITED(best.status) || WEXITSTATUS(best.status) != 0) {
        std::fprintf(stderr, "test_throughput: the stub failed its test run (status %d)\n", best.status);
        return 1;
    }
    StubRun extracted = {0, 0, 0};
    if (extract) {
        extracted = measure_stub((dir / "out").string());
        if (!WIFEXITED(extracted.status) || WEXITSTATUS(extracted.status) != 0) {
            std::fprintf(stderr, "test_throughput: the stub failed its extraction run (status %d)\n", extracted.status);
            return 1;
        }
    }
    size_t zlib_compressed = 0;
    const std::vector<Bytes> zlib_packed = zlib_compress_all(originals, level == 0 ? 1 : level, zlib_flush, &zlib_compressed);
    const double zlib_seconds = zlib_inflate_seconds(originals, zlib_packed, runs);
    const double libdeflate_secs = libdeflate_seconds(originals, zlib_packed, runs);
    std::filesystem::remove_all(dir);

    const double mb = original_total / 1e6;
    std::printf("files %zu, member data %.2f MB\n", files.size(), mb);
    std::printf("%-28s %12s %10s %10s\n", "", "compressed", "seconds", "MB/s");
    const std::string label = std::string("qovsfx -t (level ").append(std::to_string(level)).append(")");
    std::printf("%-28s %12zu %10.3f %10.1f\n", label.c_str(),
                compressed_total, best.seconds, mb / best.seconds);
    if (extract)
        std::printf("%-28s %12zu %10.3f %10.1f\n", "qovsfx -x (extract)", compressed_total, extracted.seconds,
                    mb / extracted.seconds);
    std::printf("%-28s %12zu %10.3f %10.1f\n", "zlib inflate + crc32", zlib_compressed, zlib_seconds,
                mb / zlib_seconds);
    std::printf("%-28s %12zu %10.3f %10.1f\n", "libdeflate + its crc32", zlib_compressed, libdeflate_secs,
                mb / libdeflate_secs);
    std::printf("stub -t / libdeflate time: %.3f\n", best.seconds / libdeflate_secs);
    std::printf("stub peak memory (max RSS): %ld KiB%s\n", best.peak_kib, extract ? " testing" : "");
    if (extract) std::printf("stub peak memory (max RSS): %ld KiB extracting\n", extracted.peak_kib);
    std::printf("stub size: %zu bytes\n", stub_bytes->size());

    // CRC-32 over 64 MiB: the stub's, its slicing reference and libdeflate's.
    Bytes crc_data(size_t{64} << 20);
    for (size_t k = 0; k < crc_data.size(); ++k) crc_data[k] = static_cast<uint8_t>(k * 2654435761u >> 13);
    const double ours = crc_gbps([](const uint8_t* d, size_t n) { return qov::crc32_of(d, n); }, crc_data, 5);
    const double slicing = crc_gbps(
        [](const uint8_t* d, size_t n) { return ~qov::crc32_extend_slicing(qov::kCrcInitial, d, n); }, crc_data, 5);
    const double theirs = crc_gbps([](const uint8_t* d, size_t n) { return libdeflate_crc32(0, d, n); }, crc_data, 5);
    std::printf("crc32 on 64 MiB: %.2f GB/s (%s), slicing %.2f GB/s, libdeflate %.2f GB/s\n", ours,
                qov::crc32_method(), slicing, theirs);
    std::printf("packing took %.2f s\n", pack_seconds);
    return 0;
}
