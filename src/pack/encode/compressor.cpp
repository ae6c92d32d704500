// The compressor: segments parsed by the level's parser, cut into blocks and written;
// and garbling.
#include "pack/encode/compressor.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <stdexcept>
#include <string>
#include <utility>

#include "pack/encode/bit_writer.h"
#include "pack/encode/block_split.h"
#include "pack/encode/block_writer.h"
#include "pack/encode/cost_model.h"
#include "pack/encode/fast_block.h"
#include "pack/encode/fast_parse.h"
#include "pack/encode/lazy_parse.h"
#include "pack/encode/match_finder.h"
#include "pack/encode/match_tree.h"
#include "pack/encode/optimal_parse.h"

namespace qov::pack {
namespace {

// Tokens between cut points of the chain levels: finer cuts cost time. Level 6 then
// moves each cut to the best point nearby, every kChainCutStep tokens: nearly what
// the search over all those points would find, at a fraction of its time.
constexpr unsigned kChainSplitGranularity[kMaxChainLevel] = {8192, 8192, 4096, 4096, 4096, 2048};
constexpr unsigned kChainCutStep[kMaxChainLevel] = {0, 0, 0, 0, 0, 16};
// The lazy levels cut as the blocks fill (block_split.h): a few hundredths of a per
// cent larger than the search over all cut points, in a fraction of its time.
constexpr bool kChainCutsAsBlocksFill[kMaxChainLevel] = {false, false, false, true, true, true};

// How hard an optimal level works.
enum class FirstPrices { QuickChainParse, LongestCandidates };
struct OptimalLevel {
    unsigned tree_depth;         // nodes compared per match-tree walk
    unsigned key_length;         // bytes of a tree key (match_tree.h)
    unsigned hash_bytes;         // 3, or 4 or 5 with a table of three-byte matches beside the trees
    unsigned long_match;         // a match this long is taken without looking inside
    FirstPrices first_prices;    // what prices the first pass
    unsigned segment_passes;     // parses of the whole segment, each priced by the last
    unsigned split_rounds;       // rounds of cutting into blocks and parsing each block again
                                 // (0: cut once, without parsing again)
    unsigned block_passes;       // parses of each block per round, priced by its own statistics
    unsigned split_granularity;  // tokens between cut points
};

constexpr int kFirstOptimalLevel = kMaxChainLevel + 1;
constexpr auto kChainPrices = FirstPrices::QuickChainParse;
constexpr auto kCandidatePrices = FirstPrices::LongestCandidates;
// Levels 7 to 9 parse once, then cut; levels 10 to 12 parse each block again.
//                                  depth key hash long first         seg rounds block split
constexpr OptimalLevel kOptimalLevels[] = {
    {12, 32, 5, 48, kCandidatePrices, 1, 0, 0, 2048},     // 7
    {12, 32, 5, 64, kCandidatePrices, 1, 0, 0, 2048},     // 8
    {16, 40, 5, 80, kCandidatePrices, 1, 0, 0, 2048},     // 9
    {16, 256, 3, 64, kChainPrices, 1, 1, 1, 2048},        // 10
    {32, 256, 3, 128, kChainPrices, 2, 1, 1, 1024},       // 11
    {64, 256, 3, 192, kChainPrices, 2, 2, 2, 256},        // 12
};
static_assert(kFirstOptimalLevel + std::size(kOptimalLevels) - 1 == kMaxLevel);

uint64_t load_big_endian64(const uint8_t* p) {
    uint64_t word;
    std::memcpy(&word, p, sizeof word);
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    return word;
}

void store_big_endian64(uint8_t* p, uint64_t word) {
    if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
    std::memcpy(p, &word, sizeof word);
}

const OptimalLevel& optimal_level(int level) { return kOptimalLevels[level - kFirstOptimalLevel]; }

// One segment's parse: its tokens and the index of each block's first token.
struct SegmentParse {
    std::vector<Token> tokens;
    std::vector<size_t> block_starts;
    SplitSymbols found;  // each token's symbols and each block's counts, as the cut search left them; or empty
};

// Level 1: the fast parse, cut into blocks as it goes (fast_parse.h), its blocks
// written by the fast block writer (fast_block.h).
constexpr int kFastLevel = 1;
unsigned fast_block_tokens(const CompressOptions& options) {
    return std::min(kFastBlockTokens, options.max_block_symbols);
}

// Levels 2 to 6: the chain parse, then cuts where the statistics change.
SegmentParse chain_segment(const uint8_t* data, size_t history, size_t size, const CompressOptions& options) {
    SegmentParse out;
    out.tokens.reserve(size - history);  // at most one token per byte
    if (level_params(options.level).lookahead > 0) {
        LazyParse(data, size, options.level).parse(history, out.tokens);
    } else {
        ChainParser parser(data, size, options.level);
        parser.skip_to(history);
        parser.parse_until(size, out.tokens);
    }
    out.block_starts = split_blocks(out.tokens, {kChainSplitGranularity[options.level - 1], options.max_block_symbols,
                                                 kChainCutStep[options.level - 1],
                                                 kChainCutsAsBlocksFill[options.level - 1]},
                                   out.found);
    return out;
}

size_t bytes_covered(std::span<const Token> tokens) {
    size_t n = 0;
    for (const Token& t : tokens) n += t.is_literal() ? 1 : t.length;
    return n;
}

SymbolStats stats_of(std::span<const Token> tokens) {
    SymbolStats stats;
    stats.add(tokens);
    return stats;
}

// Levels 7 to 12: iterated optimal parses of the segment and cuts; levels 10 to 12
// then parse each block again on its own.
class OptimalSegment {
public:
    OptimalSegment(const uint8_t* data, size_t size, const CompressOptions& options)
        : data_(data),
          level_(optimal_level(options.level)),
          max_block_(options.max_block_symbols),
          tree_(data, size, level_.tree_depth, level_.key_length, level_.hash_bytes) {}

    SegmentParse parse(size_t begin, size_t end) {
        for (size_t pos = 0; pos < begin; ++pos) tree_.skip(pos);
        table_.collect(tree_, begin, end, level_.long_match);
        CostModel model = first_model(begin, end);
        SegmentParse out;
        for (unsigned pass = 0; pass < level_.segment_passes; ++pass) {
            if (pass > 0) model = CostModel::from_stats(stats_of(out.tokens));
            out.tokens = cheapest_parse(data_, table_, begin, end, model);
        }
        if (level_.split_rounds == 0)
            out.block_starts = split_blocks(out.tokens, {level_.split_granularity, max_block_}, out.found);
        for (unsigned round = 0; round < level_.split_rounds; ++round) cut_and_refine(begin, out);
        return out;
    }

private:
    // The prices of the first pass: the statistics of a quick greedy parse of the
    // same bytes, over hash chains or over the candidates already found.
    CostModel first_model(size_t begin, size_t end) const {
        if (level_.first_prices == FirstPrices::LongestCandidates) return greedy_candidates_model(begin, end);
        ChainParser quick(data_, end, kMinLevel);
        quick.skip_to(begin);
        std::vector<Token> tokens;
        quick.parse_until(end, tokens);
        return CostModel::from_stats(stats_of(tokens));
    }

    // Each position's longest candidate taken where it fits, else a literal: nearly
    // free, since the table holds them, and about as good a start as the chain parse.
    CostModel greedy_candidates_model(size_t begin, size_t end) const {
        SymbolStats stats;
        for (size_t pos = begin; pos < end;) {
            const std::span<const MatchCandidate> found = table_.at(pos);
            if (!found.empty() && pos + found.back().length <= end) {
                stats.add(Token::match(found.back().length, found.back().distance));
                pos += found.back().length;
            } else {
                stats.add(Token::literal(data_[pos++]));
            }
        }
        return CostModel::from_stats(stats);
    }

    // Cuts the segment's parse into blocks, then parses each block's bytes again.
    void cut_and_refine(size_t begin, SegmentParse& segment) {
        const std::vector<Token> tokens = std::move(segment.tokens);
        const std::vector<size_t> starts = split_blocks(tokens, {level_.split_granularity, max_block_});
        segment.tokens.clear();
        segment.block_starts.clear();
        size_t pos = begin;
        for (size_t b = 0; b < starts.size(); ++b) {
            const size_t last = b + 1 < starts.size() ? starts[b + 1] : tokens.size();
            const std::span<const Token> block(tokens.data() + starts[b], last - starts[b]);
            const size_t block_end = pos + bytes_covered(block);
            const std::vector<Token> refined = refine_block(block, pos, block_end);
            segment.block_starts.push_back(segment.tokens.size());
            segment.tokens.insert(segment.tokens.end(), refined.begin(), refined.end());
            pos = block_end;
        }
    }

    // Parses the block's bytes again, priced by the block's own statistics, and again
    // by those of that parse; keeps the parse with the smallest estimate that still
    // fits into one block.
    std::vector<Token> refine_block(std::span<const Token> block, size_t from, size_t to) {
        std::vector<Token> best(block.begin(), block.end());
        double best_bits = estimated_block_bits(block);
        std::vector<Token> current = best;
        for (unsigned pass = 0; pass < level_.block_passes; ++pass) {
            current = cheapest_parse(data_, table_, from, to, CostModel::from_stats(stats_of(current)));
            if (current.size() > max_block_) continue;
            const double bits = estimated_block_bits(current);
            if (bits < best_bits) {
                best = current;
                best_bits = bits;
            }
        }
        return best;
    }

    const uint8_t* data_;
    const OptimalLevel& level_;
    unsigned max_block_;
    MatchTree tree_;
    // Kept by the thread from one segment to the next, with the room it grew to.
    static CandidateTable& thread_table() {
        thread_local CandidateTable table;
        return table;
    }
    CandidateTable& table_ = thread_table();
};

void check_options(const CompressOptions& options) {
    if (options.level < kMinLevel || options.level > kMaxLevel)
        throw std::invalid_argument("level must be 1 to " + std::to_string(kMaxLevel));
    if (options.max_block_symbols < 1 || options.max_block_symbols > kMaxBlockSymbols)
        throw std::invalid_argument("block size must be 1 to 65536 symbols");
}

void check_segment(size_t history, const CompressOptions& options) {
    check_options(options);
    if (history > kSegmentHistory) throw std::invalid_argument("a segment's history is at most the window");
}

// The parse of bytes [history, size) of `data`, primed with the bytes before them.
SegmentParse parse_segment(const uint8_t* data, size_t history, size_t size, const CompressOptions& options) {
    check_segment(history, options);
    if (options.level == kFastLevel) {
        const FastParse fast = fast_parse(data, history, size, fast_block_tokens(options));
        return {std::vector<Token>(fast.tokens().begin(), fast.tokens().end()), fast.block_starts, {}};
    }
    if (options.level <= kMaxChainLevel) return chain_segment(data, history, size, options);
    return OptimalSegment(data, size, options).parse(history, size);
}

// Calls `each` with every segment's parse and the input bytes done after it, in
// order; stops when it returns false.
template <typename Each>
bool for_each_segment(const uint8_t* data, size_t size, const CompressOptions& options, Each each) {
    check_options(options);
    for (size_t begin = 0; begin < size; begin += kSegmentBytes) {
        const size_t history = std::min(begin, kSegmentHistory);
        const size_t end = std::min(size, begin + kSegmentBytes);
        if (!each(parse_segment(data + begin - history, history, end - begin + history, options), end)) return false;
    }
    return true;
}

void write_blocks(BitWriter& out, const SegmentParse& segment) {
    const std::span<const Token> tokens(segment.tokens);
    // Where the cut search left its symbols and counts for these tokens and blocks.
    const bool found = segment.found.symbols.size() == tokens.size() &&
                       segment.found.block_counts.size() == segment.block_starts.size();
    for (size_t b = 0; b < segment.block_starts.size(); ++b) {
        const size_t last = b + 1 < segment.block_starts.size() ? segment.block_starts[b + 1] : tokens.size();
        const size_t first = segment.block_starts[b];
        if (found)
            write_token_block(out, tokens.subspan(first, last - first),
                              std::span(segment.found.symbols).subspan(first, last - first),
                              segment.found.block_counts[b]);
        else
            write_token_block(out, tokens.subspan(first, last - first));
    }
}

}  // namespace

SegmentBits compress_segment(const uint8_t* buffer, size_t history, size_t size, const CompressOptions& options) {
    check_segment(history, options);
    if (options.level == kFastLevel) return compress_fast_segment(buffer, history, size, fast_block_tokens(options));
    BitWriter out;
    write_blocks(out, parse_segment(buffer, history, size, options));
    SegmentBits bits;
    bits.last_bits = static_cast<unsigned>(out.bit_count() % 8);
    std::vector<uint8_t> padded = out.finish();
    if (bits.last_bits != 0) {
        bits.last = static_cast<uint8_t>(padded.back() >> (8 - bits.last_bits));
        padded.pop_back();
    }
    bits.bytes = std::move(padded);
    return bits;
}

std::vector<uint8_t> SegmentJoiner::append(SegmentBits&& segment) {
    std::vector<uint8_t> whole = std::move(segment.bytes);
    if (open_bits_ != 0) {
        // Every byte of the segment is split across two bytes of the stream, in place
        // (each byte is read before it is written): eight at a time as a big-endian
        // word, then the rest one by one.
        uint8_t* bytes = whole.data();
        size_t i = 0;
        for (; i + sizeof(uint64_t) <= whole.size(); i += sizeof(uint64_t)) {
            const uint64_t word = load_big_endian64(bytes + i);
            store_big_endian64(bytes + i, uint64_t{open_} << (64 - open_bits_) | word >> open_bits_);
            open_ = static_cast<uint8_t>(word & ((1u << open_bits_) - 1));
        }
        for (; i < whole.size(); ++i) {
            const uint8_t byte = bytes[i];
            bytes[i] = static_cast<uint8_t>(open_ << (8 - open_bits_) | byte >> open_bits_);
            open_ = static_cast<uint8_t>(byte & ((1u << open_bits_) - 1));
        }
    }
    // Then the segment's open bits join the open ones.
    const unsigned bits = open_bits_ + segment.last_bits;
    const unsigned joined = (unsigned{open_} << segment.last_bits) | segment.last;
    if (bits >= 8) {
        whole.push_back(static_cast<uint8_t>(joined >> (bits - 8)));
        open_ = static_cast<uint8_t>(joined & ((1u << (bits - 8)) - 1));
        open_bits_ = bits - 8;
    } else {
        open_ = static_cast<uint8_t>(joined);
        open_bits_ = bits;
    }
    return whole;
}

std::vector<uint8_t> SegmentJoiner::append(const SegmentBits& segment) { return append(SegmentBits(segment)); }

std::vector<uint8_t> stream_of_one(SegmentBits&& segment) {
    SegmentJoiner joiner;
    std::vector<uint8_t> out = joiner.append(std::move(segment));
    const std::vector<uint8_t> last = joiner.finish();
    out.insert(out.end(), last.begin(), last.end());
    return out;
}

std::vector<uint8_t> SegmentJoiner::finish() {
    if (open_bits_ == 0) return {};
    const uint8_t last = static_cast<uint8_t>(open_ << (8 - open_bits_));
    open_bits_ = 0;
    open_ = 0;
    return {last};
}

namespace {

// Calls `each` with the compressed bytes of every segment as they are joined, then
// with the last ones; stops when it returns false.
template <typename Each>
bool for_each_piece(const uint8_t* data, size_t size, const CompressOptions& options, const ProgressSink& progress,
                    Each each) {
    check_options(options);
    SegmentJoiner joiner;
    for (size_t begin = 0; begin < size; begin += kSegmentBytes) {
        const size_t history = std::min(begin, kSegmentHistory);
        const size_t end = std::min(size, begin + kSegmentBytes);
        SegmentBits bits = compress_segment(data + begin - history, history, end - begin + history, options);
        if (progress) progress(end);
        if (!each(joiner.append(std::move(bits)))) return false;
    }
    return each(joiner.finish());
}

}  // namespace

bool compress_to(const uint8_t* data, size_t size, const CompressOptions& options, const ByteSink& sink,
                 const ProgressSink& progress) {
    return for_each_piece(data, size, options, progress, [&](const std::vector<uint8_t>& piece) { return sink(piece); });
}

std::vector<uint8_t> compress(const uint8_t* data, size_t size, const CompressOptions& options) {
    // The first segment's bytes become the output's buffer; the others follow them.
    std::vector<uint8_t> packed;
    for_each_piece(data, size, options, {}, [&](std::vector<uint8_t>&& piece) {
        if (packed.empty()) packed = std::move(piece);
        else packed.insert(packed.end(), piece.begin(), piece.end());
        return true;
    });
    return packed;
}

std::vector<Token> parse_level(const uint8_t* data, size_t size, const CompressOptions& options) {
    std::vector<Token> tokens;
    for_each_segment(data, size, options, [&](const SegmentParse& segment, size_t) {
        tokens.insert(tokens.end(), segment.tokens.begin(), segment.tokens.end());
        return true;
    });
    return tokens;
}

std::vector<uint8_t> encode_tokens(std::span<const Token> tokens, unsigned max_block_symbols) {
    if (max_block_symbols < 1 || max_block_symbols > kMaxBlockSymbols)
        throw std::invalid_argument("block size must be 1 to 65536 symbols");
    BitWriter out;
    for (size_t start = 0; start < tokens.size(); start += max_block_symbols) {
        const size_t length = std::min<size_t>(max_block_symbols, tokens.size() - start);
        write_token_block(out, tokens.subspan(start, length));
    }
    return out.finish();
}

void garble(std::span<uint8_t> data, const std::string& password, uint8_t modifier, size_t& cursor) {
    if (password.empty()) throw std::invalid_argument("garbling needs a password");
    if (password.find('\0') != std::string::npos)
        throw std::invalid_argument("a password is a text without zero bytes");
    cursor %= password.size();
    for (uint8_t& byte : data) {
        byte ^= static_cast<uint8_t>(modifier + static_cast<uint8_t>(password[cursor]));
        if (++cursor == password.size()) cursor = 0;
    }
}

void garble(std::vector<uint8_t>& data, const std::string& password, uint8_t modifier) {
    size_t cursor = 0;
    garble(std::span<uint8_t>(data), password, modifier, cursor);
}

}  // namespace qov::pack
