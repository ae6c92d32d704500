// The compressed stream: an LZ77 window of 26624 bytes and blocks of Huffman-coded
// symbols. The decoder and the encoder take every one of these facts from here.
//
// A block starts with its count of main-code symbols (16 bits, 0 meaning 65536) and
// its three codes as length lists: the pre-code (19 symbols, lengths sent directly),
// the main code (510 symbols, lengths sent as pre-code items) and the position code
// (17 classes, lengths sent directly). Bits are taken from each byte's most
// significant bit down.
#pragma once
#include <stddef.h>

namespace qov {

constexpr size_t kWindowSize = 26624;

// Symbols: literals 0 to 255, then match lengths 3 to 256.
constexpr unsigned kLiteralCount = 256;
constexpr unsigned kMinMatch = 3;
constexpr unsigned kMaxMatch = 256;
constexpr unsigned kMatchSymbolBase = kLiteralCount - kMinMatch;  // symbol = base + length
constexpr unsigned kMainSymbols = 510;
// Position classes: class 0 is position 0; class c > 0 is 2^(c-1) plus c-1 extra bits.
constexpr unsigned kPositionSymbols = 17;
constexpr unsigned kPreCodeSymbols = 19;
constexpr unsigned kMaxCodeLength = 16;
constexpr unsigned kMaxBlockSymbols = 65536;

// Block header fields.
constexpr unsigned kBlockSizeBits = 16;
constexpr unsigned kAuxCountBits = 5;   // pre-code and position-code list counts
constexpr unsigned kMainCountBits = 9;  // main-code list count
// The pre-code list has a 2-bit count of left-out lengths behind its third length.
constexpr unsigned kPreCodeSkipIndex = 3;
constexpr unsigned kSkipCountBits = 2;
// An aux length: 3 bits for 0 to 6; 7 and above go on in one bits closed by a zero bit.
constexpr unsigned kLengthFieldBits = 3;
constexpr unsigned kEscapeLength = 7;

// Pre-code items of the main code's length list.
constexpr unsigned kItemOneZero = 0;
constexpr unsigned kItemShortZeroRun = 1;  // 4 extra bits: 3 to 18 zero lengths
constexpr unsigned kItemLongZeroRun = 2;   // 9 extra bits: 20 to 531 zero lengths
constexpr unsigned kItemLengthBase = 2;    // items 3 to 18 are lengths 1 to 16
constexpr unsigned kShortZeroRunBits = 4;
constexpr unsigned kShortZeroRunMin = 3;
constexpr unsigned kShortZeroRunMax = kShortZeroRunMin + (1u << kShortZeroRunBits) - 1;
constexpr unsigned kLongZeroRunBits = 9;
constexpr unsigned kLongZeroRunMin = 20;
constexpr unsigned kLongZeroRunMax = kLongZeroRunMin + (1u << kLongZeroRunBits) - 1;

}  // namespace qov
