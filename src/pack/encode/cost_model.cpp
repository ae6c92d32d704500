// The cost model: prices from statistics, and the first guess.
#include "pack/encode/cost_model.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "pack/encode/huffman.h"

namespace qov::pack {
namespace {

// A symbol that does not occur is priced as this share of one occurrence.
constexpr double kAbsentOccurrence = 0.5;
// First guess: literals lose part of the data to matches, which this many bits make
// up for; a length symbol costs this much and a little more as lengths grow; a
// position class code this much before its extra bits.
constexpr double kGuessLiteralBits = 8.0;  // before any byte is seen
constexpr double kGuessLiteralPenalty = 1.0;
constexpr double kGuessLengthBase = 4.0;
constexpr double kGuessLengthSlope = 1.5;
constexpr double kGuessClassBits = 4.0;

Cost to_cost(double bits) { return static_cast<Cost>(std::lround(std::max(bits, 0.0) * kCostPerBit)); }

template <size_t N>
uint64_t total_of(const std::array<uint32_t, N>& counts) {
    return std::accumulate(counts.begin(), counts.end(), uint64_t{0});
}

// −log2 of each symbol's share, absent symbols counting as half an occurrence.
template <size_t N>
std::array<double, N> entropy_bits(const std::array<uint32_t, N>& counts) {
    const double total = static_cast<double>(total_of(counts));
    std::array<double, N> bits{};
    for (size_t s = 0; s < N; ++s)
        bits[s] = std::log2(total / (counts[s] ? counts[s] : kAbsentOccurrence));
    return bits;
}

// The Huffman code lengths of the symbols that occur; absent ones as for entropy.
template <size_t N>
std::array<double, N> code_length_bits(const std::array<uint32_t, N>& counts) {
    const std::array<double, N> fallback = entropy_bits(counts);
    const std::vector<uint8_t> lengths = limited_code_lengths(counts, kMaxCodeLength);
    std::array<double, N> bits{};
    for (size_t s = 0; s < N; ++s) bits[s] = counts[s] ? lengths[s] : fallback[s];
    return bits;
}

template <size_t N>
std::array<double, N> price_bits(const std::array<uint32_t, N>& counts, PriceSource source) {
    return source == PriceSource::Entropy ? entropy_bits(counts) : code_length_bits(counts);
}

double guessed_length_bits(unsigned length) {
    return kGuessLengthBase + kGuessLengthSlope * std::log2(double(length - kMinMatch + 1));
}

}  // namespace

CostModel CostModel::from_stats(const SymbolStats& stats, PriceSource source) {
    CostModel model;
    const bool has_symbols = total_of(stats.main) != 0;
    const std::array<double, kMainSymbols> main = price_bits(stats.main, source);
    for (unsigned s = 0; s < kMainSymbols; ++s) {
        const bool is_length = s >= kLiteralCount;
        const double guess = is_length ? guessed_length_bits(s - kMatchSymbolBase) : kGuessLiteralBits;
        model.main_[s] = to_cost(has_symbols ? main[s] : guess);
    }
    const bool has_matches = total_of(stats.classes) != 0;
    const std::array<double, kPositionSymbols> classes = price_bits(stats.classes, source);
    for (unsigned j = 0; j < kPositionSymbols; ++j) {
        const double code = has_matches ? classes[j] : kGuessClassBits;
        model.class_[j] = to_cost(code + position_extra_bit_count(j));
    }
    return model;
}

CostModel CostModel::initial(const uint8_t* data, size_t size) {
    SymbolStats guess;
    for (size_t i = 0; i < size; ++i) ++guess.main[data[i]];
    CostModel model;
    const std::array<double, kMainSymbols> bytes = entropy_bits(guess.main);
    for (unsigned s = 0; s < kLiteralCount; ++s)
        model.main_[s] = to_cost(size ? bytes[s] + kGuessLiteralPenalty : kGuessLiteralBits);
    for (unsigned length = kMinMatch; length <= kMaxMatch; ++length)
        model.main_[kMatchSymbolBase + length] = to_cost(guessed_length_bits(length));
    for (unsigned j = 0; j < kPositionSymbols; ++j)
        model.class_[j] = to_cost(kGuessClassBits + position_extra_bit_count(j));
    return model;
}

uint64_t parse_cost(std::span<const Token> tokens, const CostModel& model) {
    uint64_t cost = 0;
    for (const Token& t : tokens) cost += model.of(t);
    return cost;
}

}  // namespace qov::pack
