// The compressor: a member's bytes in, its compressed data out, made segment by
// segment (1 MiB of input at a time) so that memory stays bounded whatever the size.
//
// Segments are independent: each is parsed on its own, its matches reaching back into
// the window before it (the segment's history, up to 26624 bytes) but never past its
// end, and its blocks end with it. So any segment can be compressed alone, on any
// thread and in any order, from its bytes and its history, and the member's data is
// the segments' bits one after the other: the same whatever the order of the work.
//
// Each segment is parsed into tokens and the tokens are cut into blocks, each written
// with its own codes. Level 1 parses greedily over small tables of positions and
// cuts a block every so many tokens, writing each as soon as it is parsed
// (fast_parse.h, fast_block.h). Levels 2 to 6 parse over hash chains (match_finder.h;
// the lazy levels 4 to 6 by its fused form, lazy_parse.h) and cut the result where the
// statistics change (block_split.h; the lazy levels as the blocks fill). Levels 7 to 12
// parse optimally (optimal_parse.h): the segment's candidates are found once in the
// match tree (match_tree.h), the segment is parsed once or twice, each pass priced by
// the statistics of the one before (cost_model.h; the first pass by those of a quick
// greedy parse of the same bytes), then cut into blocks. Levels 7 to 9 stop there,
// over five-byte trees; levels 10 to 12 parse each block again priced by its own
// statistics, and level 12 cuts and parses again in a second round.
//
// Garbling, the password scrambling of a member's stored or compressed data, is
// applied to the output afterwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "format/stream_format.h"
#include "pack/encode/token.h"

namespace qov::pack {

struct CompressOptions {
    int level = 6;                        // 1 (fastest) to 12 (smallest)
    unsigned max_block_symbols = 65536;   // main-code symbols per block, 1 to 65536
};

// The bytes of input per segment, and the history a segment is primed with.
constexpr size_t kSegmentBytes = size_t{1} << 20;
constexpr size_t kSegmentHistory = static_cast<size_t>(kWindowSize);

// The compressed bits of one segment: whole bytes and the bits of a last, open one.
struct SegmentBits {
    std::vector<uint8_t> bytes;
    uint8_t last = 0;     // the open byte's bits, right-aligned
    unsigned last_bits = 0;  // 0 to 7
};

// Compresses bytes [history, size) of `buffer`, whose first `history` bytes (at most
// kSegmentHistory) are the ones before them in the member.
SegmentBits compress_segment(const uint8_t* buffer, size_t history, size_t size, const CompressOptions& options);

// The stream of a member of one segment: its bits, padded to a whole byte.
std::vector<uint8_t> stream_of_one(SegmentBits&& segment);

// Joins segments' bits into one stream.
class SegmentJoiner {
public:
    // Appends the segment's bits; returns the whole bytes they complete (made in the
    // segment's own buffer when it is handed over, without a copy).
    std::vector<uint8_t> append(SegmentBits&& segment);
    std::vector<uint8_t> append(const SegmentBits& segment);
    // The last bits, padded with zero bits to a whole byte (empty when none are open).
    std::vector<uint8_t> finish();

private:
    uint8_t open_ = 0;
    unsigned open_bits_ = 0;
};

// Takes the compressed bytes as they are made; returning false stops the compression.
using ByteSink = std::function<bool(std::span<const uint8_t>)>;
// Told the count of input bytes done after each segment.
using ProgressSink = std::function<void(size_t done)>;

// Compresses the bytes into `sink`; false when the sink stopped it. Empty data gives
// no bytes at all.
bool compress_to(const uint8_t* data, size_t size, const CompressOptions& options,
                 const ByteSink& sink, const ProgressSink& progress = {});

// The compressed data of a member holding these bytes; empty for empty data.
std::vector<uint8_t> compress(const uint8_t* data, size_t size, const CompressOptions& options = {});

// The tokens that a level makes of the data, all blocks of all segments in order.
std::vector<Token> parse_level(const uint8_t* data, size_t size, const CompressOptions& options = {});

// The compressed data for a parse of the member's bytes, cut into blocks of at most
// `max_block_symbols` tokens.
std::vector<uint8_t> encode_tokens(std::span<const Token> tokens, unsigned max_block_symbols);

// Scrambles (or unscrambles: the operation is its own inverse) data with the key
// stream of the password: its bytes in a cycle, each plus `modifier` modulo 256,
// combined with the data by exclusive or. `cursor` is the position in the password
// where the piece starts, and is moved on, so that a member can be garbled piece by
// piece. The password must be a non-empty text without zero bytes.
void garble(std::span<uint8_t> data, const std::string& password, uint8_t modifier, size_t& cursor);
void garble(std::vector<uint8_t>& data, const std::string& password, uint8_t modifier);

}  // namespace qov::pack
