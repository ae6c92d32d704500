// compress_ratio: compressed sizes and speed of the encoder on the files named.
//   compress_ratio FILE... [-l LEVELS] [-b BLOCK_SYMBOLS]
// LEVELS is a comma-separated list (default 1,6,9).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "pack/encode/compressor.h"

int main(int argc, char** argv) {
    std::vector<int> levels{1, 6, 9};
    qov::pack::CompressOptions options;
    std::vector<std::string> files;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "-l" && i + 1 < argc) {
            levels.clear();
            std::stringstream list(argv[++i]);
            for (std::string level; std::getline(list, level, ',');) levels.push_back(std::atoi(level.c_str()));
        } else if (arg == "-b" && i + 1 < argc) {
            options.max_block_symbols = static_cast<unsigned>(std::atoi(argv[++i]));
        } else {
            files.push_back(arg);
        }
    }
    for (const std::string& name : files) {
        std::ifstream in(name, std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "can't read %s\n", name.c_str());
            return 1;
        }
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), {});
        for (int level : levels) {
            options.level = level;
            const auto start = std::chrono::steady_clock::now();
            const std::vector<uint8_t> packed = qov::pack::compress(data.data(), data.size(), options);
            const double seconds =
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            std::printf("%s level %d: %zu -> %zu bytes (%.2f%%), %.3f s, %.1f MB/s\n", name.c_str(),
                        level, data.size(), packed.size(),
                        data.empty() ? 0.0 : 100.0 * packed.size() / data.size(), seconds,
                        seconds > 0 ? data.size() / seconds / 1e6 : 0.0);
        }
    }
    return 0;
}
