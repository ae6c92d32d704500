// The block writer: plans a block's three length lists and writes header and symbols.
#include "pack/encode/block_writer.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <utility>

#include "pack/encode/huffman.h"

namespace qov::pack {
namespace {

// Turns tokens into the bits of one block along two paths. plan_block counts the symbols and
// builds a RawBlock that write_block later sends symbol by symbol, checking each against its code;
// write_token_block plans from counts and sends whole tokens from flat tables without keeping a
// RawBlock's symbols. Both take their lists from header_from_lengths and their header bits from
// write_block_header, which must go out before the symbols. One convention runs through the code:
// a list whose count is 0 names a single symbol, and that symbol then costs no bits in the body.
constexpr unsigned kMaxSkip = (1u << kSkipCountBits) - 1;

// A list may hold fewer lengths than its count covers; those past its end read as 0, that is, as
// symbols without a code.
uint8_t length_at(const std::vector<uint8_t>& lengths, unsigned i) {
    return i < lengths.size() ? lengths[i] : 0;
}

// Mirrors the reading of a pre-code or position-code list: lengths until `count`
// symbols are covered, those left out by the skip field included.
std::vector<uint8_t> aux_lengths_read(const AuxLengthList& list, unsigned symbol_count,
                                      bool with_skip) {
    // Starting from zeros matters: entries jumped over by the skip, and those past the list's
    // count, are never assigned below.
    std::vector<uint8_t> lengths(symbol_count, 0);
    if (list.count == 0) return lengths;
    unsigned i = 0;
    while (i < list.count) {
        // A count above `symbol_count` is still walked to its end, but the surplus lengths have no
        // symbol and are dropped.
        if (i < symbol_count) lengths[i] = length_at(list.lengths, i);
        ++i;
        if (with_skip && i == kPreCodeSkipIndex) i += list.skip;
    }
    return lengths;
}

// The code of one of a block's three code lists, ready to send symbols.
class SymbolCoder {
public:
    // `codes_` is computed from the member `lengths_`, since the parameter has been moved from by
    // then. This works because members are initialised in declaration order, so `lengths_` must
    // stay declared before `codes_`.
    SymbolCoder(std::vector<uint8_t> lengths, bool single, unsigned single_symbol)
        : lengths_(std::move(lengths)), codes_(canonical_codes(lengths_)), single_(single),
          single_symbol_(single_symbol) {}

    void put(BitWriter& out, unsigned symbol) const {
        // With a single symbol the header has already named it, so nothing is sent; any other
        // symbol could not be told apart by a reader and is refused.
        if (single_) {
            if (symbol != single_symbol_)
                throw std::invalid_argument("symbol is not the code's only symbol");
            return;
        }
        // A length of 0 marks a symbol absent from the lists; sending it would add no bits and
        // silently lose it, hence the exception.
        if (symbol >= lengths_.size() || lengths_[symbol] == 0)
            throw std::invalid_argument("symbol has no code");
        out.put(codes_[symbol], lengths_[symbol]);
    }

private:
    std::vector<uint8_t> lengths_;
    std::vector<uint16_t> codes_;
    bool single_;
    unsigned single_symbol_;
};

// The most a token takes: a main code, a class code and 14 extra bits, rounded up.
constexpr size_t kMostBytesPerToken = 6;

// Lengths below kEscapeLength fit the fixed field. From there on the field holds kEscapeLength and
// the excess follows in unary, closed by a 0: kEscapeLength itself adds just "0", kEscapeLength +
// 2 adds "110".
void write_aux_length(BitWriter& out, unsigned length) {
    if (length < kEscapeLength) {
        out.put(length, kLengthFieldBits);
        return;
    }
    out.put(kEscapeLength, kLengthFieldBits);
    for (unsigned l = kEscapeLength; l < length; ++l) out.put_bit(1);
    out.put_bit(0);
}

// Must visit the same indices as `aux_lengths_read`, which rebuilds the lengths from the same
// list; a change to the stepping of one needs the same change in the other.
void write_aux_list(BitWriter& out, const AuxLengthList& list, bool with_skip) {
    out.put(list.count, kAuxCountBits);
    if (list.count == 0) {
        out.put(list.single_symbol, kAuxCountBits);
        return;
    }
    unsigned i = 0;
    while (i < list.count) {
        write_aux_length(out, length_at(list.lengths, i));
        ++i;
        // The test follows the increment, so the skip field is sent as soon as kPreCodeSkipIndex
        // lengths are out, even when the list ends right there and the skip is 0. A shorter list
        // has no such field.
        if (with_skip && i == kPreCodeSkipIndex) {
            out.put(list.skip, kSkipCountBits);
            i += list.skip;
        }
    }
}

// Sends the items in the pre-code, whose own list has to be in the stream already. Only the two
// longer zero runs carry an extra field, holding the run's length less its minimum.
void write_main_list(BitWriter& out, const MainLengthList& list, const SymbolCoder& pre_code) {
    out.put(list.count, kMainCountBits);
    if (list.count == 0) {
        out.put(list.single_symbol, kMainCountBits);
        return;
    }
    for (const LengthItem& item : list.items) {
        pre_code.put(out, item.symbol);
        if (item.symbol == kItemShortZeroRun) out.put(item.extra, kShortZeroRunBits);
        if (item.symbol == kItemLongZeroRun) out.put(item.extra, kLongZeroRunBits);
    }
}

// Lengths a zero-run item sets, or 0 for a length item.
unsigned zero_run_of(const LengthItem& item) {
    switch (item.symbol) {
        case kItemOneZero: return 1;
        case kItemShortZeroRun: return kShortZeroRunMin + item.extra;
        case kItemLongZeroRun: return kLongZeroRunMin + item.extra;
        default: return 0;
    }
}

// Greedy: the longest kind of item that the remaining run allows is taken first, up to that kind's
// maximum, and the rest goes round again. What is left below kShortZeroRunMin becomes one
// kItemOneZero per zero, so the loop ends for any run; a run of 0 adds nothing.
void append_zero_run(std::vector<LengthItem>& items, unsigned run) {
    while (run > 0) {
        unsigned take;
        if (run >= kLongZeroRunMin) {
            take = std::min(run, kLongZeroRunMax);
            items.push_back({kItemLongZeroRun, static_cast<uint16_t>(take - kLongZeroRunMin)});
        } else if (run >= kShortZeroRunMin) {
            take = std::min(run, kShortZeroRunMax);
            items.push_back({kItemShortZeroRun, static_cast<uint16_t>(take - kShortZeroRunMin)});
        } else {
            take = 1;
            items.push_back({kItemOneZero, 0});
        }
        run -= take;
    }
}

// One past the last symbol with a length, or 0 when none has one.
unsigned listed_count(std::span<const uint8_t> lengths) {
    unsigned count = static_cast<unsigned>(lengths.size());
    while (count > 0 && lengths[count - 1] == 0) --count;
    return count;
}

}  // namespace

std::vector<uint8_t> pre_code_lengths(const AuxLengthList& list) {
    return aux_lengths_read(list, kPreCodeSymbols, true);
}

std::vector<uint8_t> position_code_lengths(const AuxLengthList& list) {
    return aux_lengths_read(list, kPositionSymbols, false);
}

// Undoes `plan_length_items`: a zero run only moves the index on, as the lengths start at 0, and a
// length item stores its symbol less kItemLengthBase. Symbols after the last item keep length 0.
std::vector<uint8_t> main_code_lengths(const MainLengthList& list) {
    std::vector<uint8_t> lengths(kMainSymbols, 0);
    if (list.count == 0) return lengths;
    unsigned i = 0;
    for (const LengthItem& item : list.items) {
        if (unsigned zeros = zero_run_of(item)) {
            i += zeros;
        } else {
            if (i < kMainSymbols) lengths[i] = static_cast<uint8_t>(item.symbol - kItemLengthBase);
            ++i;
        }
    }
    return lengths;
}

// `single_symbol` is used only when no length is set; otherwise the list is cut after its last
// nonzero length.
AuxLengthList plan_aux_list(std::span<const uint8_t> lengths, bool with_skip,
                            uint8_t single_symbol) {
    AuxLengthList list;
    const unsigned count = listed_count(lengths);
    if (count == 0) {
        list.single_symbol = single_symbol;
        return list;
    }
    list.count = static_cast<uint8_t>(count);
    list.lengths.assign(lengths.begin(), lengths.begin() + count);
    if (with_skip) {
        // Counts the zeros from kPreCodeSkipIndex on: lengths 0, 0, 4 there give a skip of 2 if
        // the field can hold it. Zeros beyond kMaxSkip are sent as ordinary lengths. The last
        // listed length is nonzero, so the skip never reaches the end of the list.
        while (kPreCodeSkipIndex + list.skip < count && list.skip < kMaxSkip &&
               lengths[kPreCodeSkipIndex + list.skip] == 0)
            ++list.skip;
    }
    return list;
}

// Lengths 0, 0, 5, 0, 0 become the items for a run of two zeros, then 5 + kItemLengthBase; the
// trailing zeros get no item because the list's count already ends before them. All zeros give no
// items.
std::vector<LengthItem> plan_length_items(std::span<const uint8_t> main_lengths) {
    std::vector<LengthItem> items;
    const unsigned count = listed_count(main_lengths);
    for (unsigned i = 0; i < count;) {
        if (main_lengths[i] != 0) {
            items.push_back({static_cast<uint8_t>(main_lengths[i] + kItemLengthBase), 0});
            ++i;
            continue;
        }
        unsigned run = 0;
        while (main_lengths[i + run] == 0) ++run;  // ends before `count`
        append_zero_run(items, run);
        i += run;
    }
    return items;
}

// The last two arguments matter only for codes without lengths, where they become the symbol the
// list names. Both checks come before anything is built, so a refused block leaves no partial
// header.
RawBlock header_from_lengths(std::span<const uint8_t> main_lengths, std::span<const uint8_t> position_lengths,
                             size_t symbol_count, uint16_t first_symbol, uint8_t first_class) {
    if (symbol_count == 0 || symbol_count > kMaxBlockSymbols)
        throw std::invalid_argument("a block holds 1 to 65536 symbols");
    if (main_lengths.size() != kMainSymbols || position_lengths.size() != kPositionSymbols)
        throw std::invalid_argument("wrong number of code lengths");
    RawBlock block;
    block.stored_count = static_cast<uint16_t>(symbol_count);  // 65536 is stored as 0

    block.main_code.count = static_cast<uint16_t>(listed_count(main_lengths));
    if (block.main_code.count == 0) {
        block.main_code.single_symbol = first_symbol;
    } else {
        block.main_code.items = plan_length_items(main_lengths);
        uint32_t item_counts[kPreCodeSymbols] = {};
        // The pre-code is fitted to the items of this very list, so the items have to be final
        // before they are counted.
        for (const LengthItem& item : block.main_code.items) ++item_counts[item.symbol];
        const std::vector<uint8_t> pre_lengths = limited_code_lengths(item_counts, kMaxCodeLength);
        // `front()` is valid because a nonzero count yields at least one item. It is the symbol
        // named if the pre-code comes out with no lengths.
        block.pre_code = plan_aux_list(pre_lengths, true, block.main_code.items.front().symbol);
    }
    block.position_code = plan_aux_list(position_lengths, false, first_class);
    return block;
}

RawBlock block_from_lengths(std::span<const uint8_t> main_lengths,
                            std::span<const uint8_t> position_lengths,
                            std::vector<BlockSymbol> symbols) {
    uint8_t only_class = 0;
    // The first match supplies the class to name when the position list has no lengths; a block of
    // literals alone names class 0. This has to be read before `symbols` is moved into the block.
    auto first_match = std::find_if(symbols.begin(), symbols.end(),
                                    [](const BlockSymbol& s) { return s.symbol >= kLiteralCount; });
    if (first_match != symbols.end()) only_class = static_cast<uint8_t>(position_class(first_match->position));
    RawBlock block = header_from_lengths(main_lengths, position_lengths, symbols.size(),
                                         symbols.empty() ? 0 : symbols.front().symbol, only_class);
    block.symbols = std::move(symbols);
    return block;
}

// Literals are kept with position 0 and left out of the class counts, so they have no influence on
// the position code. An empty run of tokens ends in the exception of `header_from_lengths`.
RawBlock plan_block(std::span<const Token> tokens) {
    std::vector<uint32_t> main_counts(kMainSymbols, 0);
    std::vector<uint32_t> class_counts(kPositionSymbols, 0);
    std::vector<BlockSymbol> symbols;
    symbols.reserve(tokens.size());
    for (const Token& t : tokens) {
        const unsigned symbol = main_symbol(t);
        const unsigned position = t.is_literal() ? 0 : match_position(t);
        ++main_counts[symbol];
        if (!t.is_literal()) ++class_counts[position_class(position)];
        symbols.push_back({static_cast<uint16_t>(symbol), static_cast<uint16_t>(position)});
    }
    return block_from_lengths(limited_code_lengths(main_counts, kMaxCodeLength),
                              limited_code_lengths(class_counts, kMaxCodeLength),
                              std::move(symbols));
}

void write_block(BitWriter& out, const RawBlock& block) {
    // The codes are rebuilt from the block's lists, as a reader would do, instead of from the
    // lengths they were planned from, so the symbols agree with the header whatever lists the
    // block holds.
    const SymbolCoder main_code(main_code_lengths(block.main_code), block.main_code.count == 0,
                                block.main_code.single_symbol);
    const SymbolCoder position_code(position_code_lengths(block.position_code),
                                    block.position_code.count == 0,
                                    block.position_code.single_symbol);
    write_block_header(out, block);
    for (const BlockSymbol& s : block.symbols) {
        main_code.put(out, s.symbol);
        // Literals end here; a match goes on with its position's class and then that class's extra
        // bits.
        if (s.symbol < kLiteralCount) continue;
        const unsigned j = position_class(s.position);
        position_code.put(out, j);
        out.put(position_extra_bits(s.position), position_extra_bit_count(j));
    }
}

// The order is fixed by use: the main list is sent in the pre-code, so the pre-code's list
// precedes it. When the main list has count 0 the pre-code's list is still sent, though no item
// uses it.
void write_block_header(BitWriter& out, const RawBlock& block) {
    const SymbolCoder pre_code(pre_code_lengths(block.pre_code), block.pre_code.count == 0,
                               block.pre_code.single_symbol);
    out.put(block.stored_count, kBlockSizeBits);
    write_aux_list(out, block.pre_code, true);
    write_main_list(out, block.main_code, pre_code);
    write_aux_list(out, block.position_code, false);
}

namespace {

// What the token loop sends for each symbol, in arrays of their own (the loop's
// stores could alias a table reached through a pointer, which it would then load again
// at every token): each main symbol's code and length; each class's code shifted past
// its extra bits, the mask of those bits and the field's length, empty for a literal's
// kNoClassSlot. A single-symbol code has length 0 and sends nothing.
struct SendTables {
    // These two have no initialiser because the constructor fills every entry; the class tables
    // are zeroed since the entry for kNoClassSlot is left as it is and must stay empty.
    std::array<uint32_t, kMainSymbols> main_code;
    std::array<uint8_t, kMainSymbols> main_length;
    std::array<uint32_t, kNoClassSlot + 1> class_code{}, extra_mask{};
    std::array<uint8_t, kNoClassSlot + 1> class_length{};

    SendTables(const std::vector<uint8_t>& main_lengths, const std::vector<uint8_t>& class_lengths) {
        const std::vector<uint16_t> main_codes = canonical_codes(main_lengths);
        for (unsigned s = 0; s < kMainSymbols; ++s) {
            main_code[s] = main_codes[s];
            main_length[s] = main_lengths[s];
        }
        const std::vector<uint16_t> class_codes = canonical_codes(class_lengths);
        for (unsigned j = 0; j < kPositionSymbols; ++j) {
            const unsigned extra = position_extra_bit_count(j);
            // With 3 extra bits, class code binary 10 becomes 10000 and the mask 111, so a
            // position's low 3 bits drop into the gap; a code length of 2 gives a field of 5 bits.
            class_code[j] = uint32_t{class_codes[j]} << extra;
            extra_mask[j] = (1u << extra) - 1;
            class_length[j] = static_cast<uint8_t>(class_lengths[j] + extra);
        }
    }
};

// Room for a block's symbols, kept by the thread from one block to the next.
SymbolPair* symbol_room(size_t count) {
    // The vector grows but never shrinks, and old contents remain, so a caller must fill its
    // entries before reading them. The pointer holds until the next call on the same thread, which
    // may reallocate.
    thread_local std::vector<SymbolPair> room;
    if (room.size() < count) room.resize(count);
    return room.data();
}

// The block planned from its counts, then each token sent from its kept symbols.
void write_counted_block(BitWriter& out, std::span<const Token> tokens, const SymbolPair* symbols,
                         const BlockCounts& counts) {
    // One array holds both codes' counts, main symbols first and position classes after them. They
    // must cover every symbol pair sent: a symbol counted as 0 gets length 0, and the loop below
    // has no check like SymbolCoder's.
    const std::span<const uint32_t> main_counts(counts.data(), kMainSymbols);
    const std::span<const uint32_t> class_counts(counts.data() + kMainSymbols, kPositionSymbols);
    uint8_t first_class = 0;
    const auto first_match = std::find_if(tokens.begin(), tokens.end(), [](const Token& t) { return !t.is_literal(); });
    if (first_match != tokens.end()) first_class = static_cast<uint8_t>(position_class(match_position(*first_match)));
    const std::vector<uint8_t> main_lengths = limited_code_lengths(main_counts, kMaxCodeLength);
    const std::vector<uint8_t> class_lengths = limited_code_lengths(class_counts, kMaxCodeLength);
    // Refuses an empty or oversized block before any bit is written; the guard on `tokens[0]` lets
    // an empty one get as far as that check.
    const RawBlock header = header_from_lengths(main_lengths, class_lengths, tokens.size(),
                                                tokens.empty() ? 0 : static_cast<uint16_t>(main_symbol(tokens[0])),
                                                first_class);
    write_block_header(out, header);

    // A token is one field: its main code, then its class's code and extra bits (empty
    // for a literal), put together before they join the pending bits, so that the
    // pending bits take one shift per token.
    const SendTables send(main_lengths, class_lengths);
    // The widest field, two codes of greatest length and the last class's extra bits, has to fit
    // one group, as the loop ends a group only after each token.
    static_assert(kMaxCodeLength + kMaxCodeLength + position_extra_bit_count(kPositionSymbols - 1) <=
                  BitWriter::Run::kGroupBits);
    BitWriter::Run run(out, tokens.size() * kMostBytesPerToken);
    for (size_t i = 0; i < tokens.size(); ++i) {
        const unsigned main = symbols[i].main, j = symbols[i].class_or_none;
        const unsigned class_length = send.class_length[j];
        // No branch on literals: their slot has length 0, code 0 and mask 0, so whatever
        // `match_position` returns for one is masked away and the field is the main code alone.
        const uint64_t field = uint64_t{send.main_code[main]} << class_length | send.class_code[j] |
                               (match_position(tokens[i]) & send.extra_mask[j]);
        run.put(field, send.main_length[main] + class_length);
        run.end_group();
    }
}

}  // namespace

void write_token_block(BitWriter& out, std::span<const Token> tokens) {
    // Each token's symbols are kept as they are counted, for the sending loop.
    BlockCounts counts{};
    SymbolPair* const symbols = symbol_room(tokens.size());
    for (size_t i = 0; i < tokens.size(); ++i) {
        symbols[i] = symbol_pair(tokens[i]);
        count_symbols(counts, symbols[i]);
    }
    write_counted_block(out, tokens, symbols, counts);
}

// Saves the counting pass when the caller already has symbols and counts, as `split_blocks` leaves
// them. Only the number of symbols is checked; that they and the counts belong to these tokens is
// up to the caller.
void write_token_block(BitWriter& out, std::span<const Token> tokens, std::span<const SymbolPair> symbols,
                       const BlockCounts& counts) {
    if (symbols.size() != tokens.size()) throw std::invalid_argument("one symbol pair per token");
    write_counted_block(out, tokens, symbols.data(), counts);
}

}  // namespace qov::pack
