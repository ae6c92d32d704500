// Test support for the decompressor (see stream_builder.h).
#include "decode/stream_builder.h"

#include <algorithm>
#include <cstring>


namespace qov::test {

// Codes come out right-aligned, ready to be written with their length as the bit count. Lengths
// {2, 1, 2} give symbol 1 the code 0; next becomes 1 and is shifted to 2, so symbols 0 and 2 get
// 10 and 11 in binary. A symbol of length 0 keeps code 0.
CanonicalCode canonical_code(const Lengths& lengths) {
    CanonicalCode code{lengths, std::vector<uint32_t>(lengths.size())};
    uint32_t next = 0;
    for (unsigned length = 1; length <= 16; ++length) {
        for (size_t s = 0; s < lengths.size(); ++s)
            if (lengths[s] == length) code.codes[s] = next++;
        next <<= 1;
    }
    return code;
}

void put_symbol(pack::BitWriter& w, const CanonicalCode& code, unsigned symbol) {
    w.put(code.codes.at(symbol), code.lengths.at(symbol));
}

// For 19 symbols bits is 5, so 32 - 19 = 13 symbols get 4 bits and the other 6 get 5: 13/16 + 6/32
// = 1, a full code.
Lengths flat_lengths(unsigned symbol_count) {
    unsigned bits = 0;
    while ((1u << bits) < symbol_count) ++bits;
    // 2^bits - symbol_count symbols move one level up to fill the code exactly.
    unsigned shorter = (1u << bits) - symbol_count;
    Lengths lengths(symbol_count, static_cast<uint8_t>(bits));
    for (unsigned s = 0; s < shorter; ++s) lengths[s] = static_cast<uint8_t>(bits - 1);
    return lengths;
}

// Splitting a leaf of depth d leaves two of depth d + 1, so the code stays complete after each
// step. `used` must not exceed symbol_count, nor 2^max_length, or the loop finds no leaf left to
// split.
Lengths random_complete_lengths(unsigned symbol_count, unsigned used, unsigned max_length, std::mt19937& rng) {
    // Split random leaves of a code tree until it has `used` leaves.
    std::vector<uint8_t> depths{0};
    while (depths.size() < used) {
        size_t k = std::uniform_int_distribution<size_t>(0, depths.size() - 1)(rng);
        if (depths[k] >= max_length) continue;
        ++depths[k];
        depths.push_back(depths[k]);
    }
    std::vector<unsigned> symbols(symbol_count);
    for (unsigned s = 0; s < symbol_count; ++s) symbols[s] = s;
    // Without the shuffle the codes would always go to the lowest symbols.
    std::shuffle(symbols.begin(), symbols.end(), rng);
    Lengths lengths(symbol_count, 0);
    for (size_t k = 0; k < depths.size(); ++k) lengths[symbols[k]] = depths[k];
    return lengths;
}

// From 7 up the length is unary after the three bits: 7 is 111 0 and 9 is 111 110.
void put_aux_length(pack::BitWriter& w, unsigned length) {
    if (length < 7) {
        w.put(length, 3);
        return;
    }
    w.put(7, 3);
    for (unsigned k = 7; k < length; ++k) w.put_bit(1);
    w.put_bit(0);
}

// One past the last nonzero length, not the number of nonzero ones: {0, 3, 0, 2, 0} gives 4.
static unsigned used_count(const Lengths& lengths) {
    unsigned count = 0;
    for (unsigned s = 0; s < lengths.size(); ++s)
        if (lengths[s]) count = s + 1;
    return count;
}

void put_aux_lengths(pack::BitWriter& w, const Lengths& lengths, unsigned skip_index) {
    const unsigned count = used_count(lengths);
    w.put(count, kAuxCount);
    unsigned i = 0;
    while (i < count) {
        put_aux_length(w, lengths[i++]);
        // The two-bit field follows as soon as skip_index lengths are out, even when no zeros
        // follow or the list ends there; a shorter list has no field.
        if (i == skip_index) {
            unsigned zeros = 0;
            while (zeros < 3 && i + zeros < count && lengths[i + zeros] == 0) ++zeros;
            w.put(zeros, 2);
            i += zeros;
        }
    }
}

void put_main_lengths(pack::BitWriter& w, const Lengths& lengths, const CanonicalCode& pre_code) {
    const unsigned count = used_count(lengths);
    w.put(count, kMainCount);
    unsigned i = 0;
    while (i < count) {
        if (lengths[i] != 0) {
            // Pre-code symbols 0 to 2 stand for zeros, so length 16 becomes 18, the last of 19
            // symbols.
            put_symbol(w, pre_code, lengths[i] + 2u);
            ++i;
            continue;
        }
        unsigned run = 0;
        while (i + run < count && lengths[i + run] == 0) ++run;
        // Nine bits hold runs of 20 to 531, four bits 3 to 18. What a cap cuts off is left to the
        // next turn: 19 zeros go out as 18 and a single one.
        if (run >= 20) {
            run = std::min(run, 531u);
            put_symbol(w, pre_code, 2);
            w.put(run - 20, 9);
        } else if (run >= 3) {
            run = std::min(run, 18u);
            put_symbol(w, pre_code, 1);
            w.put(run - 3, 4);
        } else {
            run = 1;
            put_symbol(w, pre_code, 0);
        }
        i += run;
    }
}

void put_single_symbol(pack::BitWriter& w, unsigned count_bits, unsigned symbol) {
    w.put(0, count_bits);
    w.put(symbol, count_bits);
}

void put_block_header(pack::BitWriter& w, uint16_t stored_size, const BlockCodes& codes) {
    w.put(stored_size, 16);
    put_aux_lengths(w, codes.pre, kSkipAt);
    // The pre-code list has to come first, as the main lengths are written in its code.
    put_main_lengths(w, codes.main, canonical_code(codes.pre));
    put_aux_lengths(w, codes.position, kNoSkipField);
}

// The class is the position's bit length, and its top bit is implied: 5 has class 3 and sends 5 -
// 4 = 1 in two bits. Positions 0 and 1 need no extra bits.
void put_position(pack::BitWriter& w, const CanonicalCode& position_code, unsigned position) {
    unsigned position_class = 0;
    while ((1u << position_class) <= position) ++position_class;  // bit length
    put_symbol(w, position_code, position_class);
    if (position_class >= 2) w.put(position - (1u << (position_class - 1)), position_class - 1);
}

void put_token(pack::BitWriter& w, const CanonicalCode& main_code, const CanonicalCode& position_code,
               const Token& token) {
    put_symbol(w, main_code, token.symbol);
    if (token.symbol >= 256) put_position(w, position_code, token.position);
}

std::vector<uint8_t> encode_member(const std::vector<Token>& tokens, unsigned block_size,
                                   const BlockCodes& codes) {
    const CanonicalCode main_code = canonical_code(codes.main);
    const CanonicalCode position_code = canonical_code(codes.position);
    pack::BitWriter w;
    for (size_t k = 0; k < tokens.size(); ++k) {
        if (k % block_size == 0) {
            // The last block counts just the tokens left: 10 tokens in blocks of 4 give 4, 4 and
            // 2. A block of 65536 is stored as 0 by the cast to 16 bits.
            size_t in_block = std::min<size_t>(block_size, tokens.size() - k);
            put_block_header(w, static_cast<uint16_t>(in_block), codes);
        }
        put_token(w, main_code, position_code, tokens[k]);
    }
    return w.finish();
}

std::vector<uint8_t> expand(const std::vector<Token>& tokens, const std::vector<uint8_t>& prior) {
    // History laid out linearly: the old window, then the member's output.
    std::vector<uint8_t> history(prior);
    for (const Token& t : tokens) {
        if (t.symbol < 256) {
            history.push_back(static_cast<uint8_t>(t.symbol));
            continue;
        }
        // Position 0 is the byte just written, so `prior` must reach back far enough for early
        // matches.
        size_t from = history.size() - t.position - 1;
        for (unsigned k = 0; k < t.symbol - 253; ++k) {
            // Reading byte by byte lets a match overlap its own output: after "ab", length 3 at
            // position 0 adds "bbb".
            const uint8_t byte = history[from + k];
            history.push_back(byte);
        }
    }
    return std::vector<uint8_t>(history.begin() + static_cast<long>(prior.size()), history.end());
}

std::vector<uint8_t> window_after(const std::vector<uint8_t>& prior, const std::vector<uint8_t>& out) {
    std::vector<uint8_t> ring(prior);
    // Output longer than the ring overwrites its own start; shorter output leaves the rest of
    // `prior` in place.
    for (size_t t = 0; t < out.size(); ++t) ring[t % ring.size()] = out[t];
    return ring;
}

}  // namespace qov::test
