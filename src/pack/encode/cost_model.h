// The cost model: the price, in bits, of every literal and every match, by which the
// optimal parse chooses its path. A block sends each symbol in a code fitted to the
// block's own statistics, so the prices come from statistics: those of an earlier
// parse of the same bytes (the parse is iterated), or a first guess from the bytes
// alone. A match costs its length symbol, its position class and the class's extra
// bits.
//
// Costs are fixed-point numbers in sixteenths of a bit, so that paths compare exactly
// and the same input always gives the same parse.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pack/encode/token.h"

namespace qov::pack {

// How often each symbol of a block's two symbol codes occurs.
struct SymbolStats {
    std::array<uint32_t, kMainSymbols> main{};
    std::array<uint32_t, kPositionSymbols> classes{};

    void add(const Token& t) {
        ++main[main_symbol(t)];
        if (!t.is_literal()) ++classes[position_class(match_position(t))];
    }
    void add(std::span<const Token> tokens) {
        for (const Token& t : tokens) add(t);
    }
};

using Cost = uint32_t;
constexpr Cost kCostPerBit = 16;

// Where a model's prices come from. The optimal levels iterate with entropy prices:
// measured over the bench corpus, they give slightly smaller output than code-length
// prices.
enum class PriceSource {
    Entropy,      // −log2 of each symbol's share: smooth, good for iterating
    CodeLengths,  // the lengths of the block's length-limited Huffman codes: exact
};

class CostModel {
public:
    Cost literal(uint8_t byte) const { return main_[byte]; }
    Cost length(unsigned length) const { return main_[kMatchSymbolBase + length]; }
    // The prices of all lengths, indexed by length (kMinMatch to kMaxMatch).
    const Cost* length_prices() const { return main_.data() + kMatchSymbolBase; }
    // The position class's code and its extra bits.
    Cost distance(unsigned distance) const { return class_[position_class(distance - 1)]; }
    Cost match(unsigned length, unsigned distance) const {
        return this->length(length) + this->distance(distance);
    }
    Cost of(const Token& t) const {
        return t.is_literal() ? literal(static_cast<uint8_t>(t.value)) : match(t.length, t.value);
    }

    // Prices for a block with these statistics. A symbol that does not occur is priced
    // as if it occurred about half a time, so that a parse may still start using it.
    static CostModel from_stats(const SymbolStats& stats, PriceSource source = PriceSource::Entropy);
    // A first guess before any parse: literals priced by the byte frequencies of the
    // data, lengths and positions by a fixed curve.
    static CostModel initial(const uint8_t* data, size_t size);

private:
    std::array<Cost, kMainSymbols> main_{};
    std::array<Cost, kPositionSymbols> class_{};
};

// What the tokens cost under the model, in sixteenths of a bit.
uint64_t parse_cost(std::span<const Token> tokens, const CostModel& model);

}  // namespace qov::pack
