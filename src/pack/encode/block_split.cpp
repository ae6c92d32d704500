// Block splitting: block prices from symbol counts, and the cheapest cuts.
#include "pack/encode/block_split.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace qov::pack {
namespace {

constexpr unsigned kSymbolKinds = kMainSymbolCount + kPositionClassCount;

// Header price: the symbol count, the pre-code list, the two count fields and the
// position list's lengths, then for the main list each listed length and each run of
// absent symbols between them.
constexpr double kHeaderFixedBits = 16 + 60 + 9 + 5;
constexpr double kBitsPerListedLength = 3.0;
constexpr double kBitsPerZeroRun = 7.0;
constexpr double kBitsPerClassLength = 3.0;

// f·log2(f) for every count a block can hold.
const std::vector<double>& count_log_table() {
    static const std::vector<double> table = [] {
        std::vector<double> t(kMaxBlockSymbols + 1, 0.0);
        for (size_t f = 2; f < t.size(); ++f) t[f] = double(f) * std::log2(double(f));
        return t;
    }();
    return table;
}

double count_log(uint32_t f) {
    const std::vector<double>& table = count_log_table();
    return f < table.size() ? table[f] : double(f) * std::log2(double(f));
}

// What the header and the symbols of one code come to.
struct CodeSummary {
    double bits = 0;         // entropy of the counts: N·log2(N) − Σ f·log2(f)
    unsigned listed = 0;     // symbols that occur
    unsigned zero_runs = 0;  // runs of absent symbols before the last that occurs
    unsigned last = 0;       // one past the last symbol that occurs
};

// `count_at(k)`: how often the code's symbol k occurs in the block.
template <typename CountAt>
CodeSummary summarize(unsigned symbol_count, CountAt count_at) {
    CodeSummary s;
    uint64_t total = 0;
    bool in_zero_run = false;
    for (unsigned k = 0; k < symbol_count; ++k) {
        const uint32_t f = count_at(k);
        if (f == 0) {
            in_zero_run = true;
            continue;
        }
        if (in_zero_run) ++s.zero_runs;
        in_zero_run = false;
        ++s.listed;
        s.last = k + 1;
        total += f;
        s.bits -= count_log(f);
    }
    if (s.listed >= 2) s.bits += count_log(static_cast<uint32_t>(std::min<uint64_t>(total, UINT32_MAX)));
    else s.bits = 0;  // a code of one symbol sends no bits
    return s;
}

template <typename CountAt>
double block_bits(CountAt count_at) {
    const CodeSummary main = summarize(kMainSymbolCount, count_at);
    const CodeSummary classes = summarize(kPositionClassCount, [&](unsigned k) { return count_at(kMainSymbolCount + k); });
    return main.bits + classes.bits + kHeaderFixedBits + kBitsPerListedLength * main.listed +
           kBitsPerZeroRun * main.zero_runs + kBitsPerClassLength * classes.last;
}

}  // namespace

double estimated_block_bits(const SymbolStats& stats) {
    return block_bits([&](unsigned k) {
        return k < kMainSymbolCount ? stats.main[k] : stats.classes[k - kMainSymbolCount];
    });
}

double estimated_block_bits(std::span<const Token> tokens) {
    SymbolStats stats;
    uint64_t extra_bits = 0;
    for (const Token& t : tokens) {
        stats.add(t);
        if (!t.is_literal()) extra_bits += position_extra_bit_count(position_class(match_position(t)));
    }
    return estimated_block_bits(stats) + double(extra_bits);
}

std::vector<size_t> split_blocks(std::span<const Token> tokens, const SplitOptions& options) {
    if (options.granularity == 0 || options.max_block == 0 || options.max_block > kMaxBlockSymbols)
        throw std::invalid_argument("bad split options");
    if (tokens.empty()) return {};
    std::vector<size_t> starts;
    if (options.max_block <= options.granularity) {
        // No cut point inside a block: blocks of `max_block` tokens.
        for (size_t p = 0; p < tokens.size(); p += options.max_block) starts.push_back(p);
        return starts;
    }

    // Cut points every `granularity` tokens and at the end, with running symbol counts.
    std::vector<size_t> points;
    for (size_t p = 0; p < tokens.size(); p += options.granularity) points.push_back(p);
    points.push_back(tokens.size());
    const size_t n_points = points.size();
    std::vector<uint32_t> running(n_points * kSymbolKinds, 0);
    for (size_t k = 1; k < n_points; ++k) {
        uint32_t* row = &running[k * kSymbolKinds];
        std::copy_n(&running[(k - 1) * kSymbolKinds], kSymbolKinds, row);
        for (size_t t = points[k - 1]; t < points[k]; ++t) {
            const Token& token = tokens[t];
            ++row[main_symbol(token)];
            if (!token.is_literal()) ++row[kMainSymbolCount + position_class(match_position(token))];
        }
    }

    // price[k]: least total price of the tokens before point k; from[k]: where the last
    // block before point k starts.
    std::vector<double> price(n_points, std::numeric_limits<double>::infinity());
    std::vector<size_t> from(n_points, 0);
    price[0] = 0;
    for (size_t k = 1; k < n_points; ++k) {
        const uint32_t* hi = &running[k * kSymbolKinds];
        for (size_t j = k; j-- > 0;) {
            if (points[k] - points[j] > options.max_block) break;
            const uint32_t* lo = &running[j * kSymbolKinds];
            const double total = price[j] + block_bits([&](unsigned s) { return hi[s] - lo[s]; });
            if (total < price[k]) {
                price[k] = total;
                from[k] = j;
            }
        }
    }
    for (size_t k = n_points - 1; k > 0; k = from[k]) starts.push_back(points[from[k]]);
    std::reverse(starts.begin(), starts.end());
    return starts;
}

}  // namespace qov::pack
