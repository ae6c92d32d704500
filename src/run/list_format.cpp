// Ratios and attribute letters.
#include "run/list_format.h"

namespace qov {

namespace {

// Signed 32-bit arithmetic that wraps as the machine's registers do, without the
// undefined behaviour of overflowing int32_t.
int32_t wrap32(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }

constexpr int32_t kScaleLimit = 0x0CCCCCCC;  // above this, a * 10 could overflow
constexpr int kScaleSteps = 3;               // thousandths

}  // namespace

// Scales the ratio by 1000 in three steps of ten: a grows while it has room, otherwise b shrinks
// and some precision is lost. For 1 of 3, a becomes 1000 and (1000 + 1) / 3 gives 333.
uint16_t ratio_per_mille(int32_t a, int32_t b) {
    for (int step = 0; step < kScaleSteps; ++step) {
        if (a > kScaleLimit)
            b /= 10;
        else
            a = wrap32(static_cast<int64_t>(a) * 10);
    }
    // The sum came out below a, so the rounding term does not fit; halving both keeps the quotient
    // nearly unchanged.
    if (wrap32(static_cast<int64_t>(a) + (b >> 1)) < a) {
        a >>= 1;
        b >>= 1;
    }
    // b can be zero from the start or be divided down to it, as 5 is by one step.
    if (b == 0) return 0;
    const int32_t rounded = wrap32(static_cast<int64_t>(a) + (b >> 1));
    // Dividing in 64 bits keeps INT32_MIN / -1 defined.
    return static_cast<uint16_t>(static_cast<uint32_t>(wrap32(static_cast<int64_t>(rounded) / b)));
}

void attribute_text(char* text, uint16_t bits) {
    text[0] = (bits & 0x20) ? 'A' : '-';
    text[1] = (bits & 0x04) ? 'S' : '-';
    text[2] = (bits & 0x02) ? 'H' : '-';
    text[3] = (bits & 0x01) ? 'R' : 'W';
    text[4] = 0;
}

void mode_text(char* text, UnixType type, uint16_t mode) {
    text[0] = type == UnixType::kDirectory ? 'd' : type == UnixType::kSymbolicLink ? 'l' : '-';
    static const char kLetters[] = "rwx";
    for (int k = 0; k < 9; ++k) text[1 + k] = (mode & (0400 >> k)) ? kLetters[k % 3] : '-';
    struct Special {
        uint16_t bit;
        int at;
        char letter;
    };
    static const Special kSpecial[] = {{04000, 3, 's'}, {02000, 6, 's'}, {01000, 9, 't'}};
    // Must follow the loop, since it reads the x placed there: for a plain file 04755 gives
    // "-rwsr-xr-x" and 01644 gives "-rw-r--r-T".
    for (const Special& s : kSpecial)
        if (mode & s.bit) text[s.at] = text[s.at] == 'x' ? s.letter : static_cast<char>(s.letter - 'a' + 'A');
    text[10] = 0;
}

}  // namespace qov
