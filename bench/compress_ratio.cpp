// compress_ratio: the packer's compression beside gzip's, side by side in one run.
//   compress_ratio [-l LEVELS] [-G GZIP_LEVELS] [-L LIBDEFLATE_LEVELS] [-b BLOCK_SYMBOLS] [-v] FILE|DIR...
// Every file (directories are walked) is compressed as one member at each level;
// a member that does not get smaller is stored, as the packer does. For comparison
// each file also goes through zlib's deflate at levels 6 and 9 in gzip format, which
// is what `gzip -6` and `gzip -9` write, and through libdeflate at levels 1, 6, 9 and
// 12 in gzip format (what `libdeflate-gzip -N` writes). The table gives, per row, the sum of the
// compressed sizes, the ratio to the input, and the compression speed (input bytes
// per second of compression time; reading the files is not timed).
// LEVELS is a comma-separated list (default 0,1,2,...,12), GZIP_LEVELS too (default 6,9;
// an empty list leaves a peer out); -v adds a line per file.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pack/encode/compressor.h"

namespace fs = std::filesystem;

namespace {

using Clock = std::chrono::steady_clock;

struct Input {
    std::string name;
    std::vector<uint8_t> data;
};

struct Row {
    std::string label;
    uint64_t compressed = 0;
    double seconds = 0;
};

std::vector<uint8_t> read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
}

bool add_inputs(const fs::path& path, std::vector<Input>& inputs) {
    std::error_code ec;
    if (fs::is_directory(path, ec)) {
        std::vector<fs::path> files;
        for (const auto& entry : fs::recursive_directory_iterator(path, ec))
            if (entry.is_regular_file()) files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        for (const fs::path& f : files) inputs.push_back({f.string(), read_all(f)});
        return !ec;
    }
    if (!fs::is_regular_file(path, ec)) return false;
    inputs.push_back({path.string(), read_all(path)});
    return true;
}

// gzip format: deflate with window bits 15 and the gzip wrapper (+16), memory level 8.
size_t gzip_size(const std::vector<uint8_t>& data, int level) {
    z_stream z{};
    constexpr int kGzipWindowBits = 15 + 16;
    constexpr int kGzipMemLevel = 8;
    if (deflateInit2(&z, level, Z_DEFLATED, kGzipWindowBits, kGzipMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
        return 0;
    std::vector<uint8_t> out(deflateBound(&z, static_cast<uLong>(data.size())));
    z.next_in = const_cast<Bytef*>(data.data());
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

// libdeflate's gzip output at a level (1 to 12).
size_t libdeflate_size(const std::vector<uint8_t>& data, int level) {
    libdeflate_compressor* c = libdeflate_alloc_compressor(level);
    if (!c) return 0;
    std::vector<uint8_t> out(libdeflate_gzip_compress_bound(c, data.size()));
    const size_t size = libdeflate_gzip_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    return size;
}

// The member data size the packer writes: compressed, or stored when that is smaller.
size_t member_size(const std::vector<uint8_t>& data, int level, unsigned block_symbols) {
    if (level == 0) return data.size();
    qov::pack::CompressOptions options;
    options.level = level;
    options.max_block_symbols = block_symbols;
    return std::min(qov::pack::compress(data.data(), data.size(), options).size(), data.size());
}

template <typename Measure>
Row measure(const std::string& label, const std::vector<Input>& inputs, bool verbose, Measure size_of) {
    Row row{label};
    for (const Input& input : inputs) {
        const auto start = Clock::now();
        const size_t size = size_of(input.data);
        const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
        row.compressed += size;
        row.seconds += seconds;
        if (verbose)
            std::printf("  %-16s %-40s %10zu -> %10zu  %6.2f%%  %7.3f s\n", label.c_str(), input.name.c_str(),
                        input.data.size(), size, input.data.empty() ? 0.0 : 100.0 * size / input.data.size(),
                        seconds);
    }
    return row;
}

void print_row(const Row& row, uint64_t total) {
    std::printf("%-18s %14llu %8.2f%%", row.label.c_str(), static_cast<unsigned long long>(row.compressed),
                total ? 100.0 * double(row.compressed) / double(total) : 0.0);
    if (row.seconds > 0) std::printf(" %10.2f MB/s %9.2f s\n", double(total) / row.seconds / 1e6, row.seconds);
    else std::printf(" %10s %11s\n", "-", "-");
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> levels{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    unsigned block_symbols = 65536;
    std::vector<int> libdeflate_levels{1, 6, 9, 12};
    std::vector<int> gzip_levels{6, 9};
    auto level_list = [](const char* text) {
        std::vector<int> list;
        std::stringstream in(text);
        for (std::string level; std::getline(in, level, ',');) list.push_back(std::atoi(level.c_str()));
        return list;
    };
    bool verbose = false;
    std::vector<Input> inputs;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-l" && i + 1 < argc) {
            levels = level_list(argv[++i]);
        } else if (arg == "-G" && i + 1 < argc) {
            gzip_levels = level_list(argv[++i]);
        } else if (arg == "-b" && i + 1 < argc) {
            block_symbols = static_cast<unsigned>(std::atoi(argv[++i]));
        } else if (arg == "-L" && i + 1 < argc) {
            libdeflate_levels = level_list(argv[++i]);
        } else if (arg == "-v") {
            verbose = true;
        } else if (!add_inputs(arg, inputs)) {
            std::fprintf(stderr, "compress_ratio: can't read %s\n", arg.c_str());
            return 1;
        }
    }
    if (inputs.empty()) {
        std::fprintf(stderr, "usage: compress_ratio [-l LEVELS] [-G GZIP_LEVELS] [-L LIBDEFLATE_LEVELS] [-b BLOCK_SYMBOLS] [-v] FILE|DIR...\n");
        return 2;
    }
    uint64_t total = 0;
    for (const Input& input : inputs) total += input.data.size();
    std::printf("%zu files, %llu bytes\n\n", inputs.size(), static_cast<unsigned long long>(total));
    std::printf("%-18s %14s %9s %15s %11s\n", "", "compressed", "ratio", "speed", "time");
    for (int level : levels) {
        const std::string label = level == 0 ? "qovpack -0 (store)" : "qovpack -" + std::to_string(level);
        Row row = measure(label, inputs, verbose,
                          [&](const std::vector<uint8_t>& d) { return member_size(d, level, block_symbols); });
        if (level == 0) row.seconds = 0;  // storing copies; there is no speed to speak of
        print_row(row, total);
    }
    for (int level : gzip_levels) {
        const std::string label = "gzip -" + std::to_string(level);
        print_row(measure(label, inputs, verbose, [&](const std::vector<uint8_t>& d) { return gzip_size(d, level); }),
                  total);
    }
    for (int level : libdeflate_levels) {
        const std::string label = "libdeflate -" + std::to_string(level);
        print_row(measure(label, inputs, verbose,
                          [&](const std::vector<uint8_t>& d) { return libdeflate_size(d, level); }),
                  total);
    }
    return 0;
}
