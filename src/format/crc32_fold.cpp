// CRC-32 by folding: the data is taken as one long polynomial; carry-less multiplication
// moves (folds) each 128-bit piece forward onto a piece further on, in four independent
// lanes at a time, until one 128-bit remainder is left; that is reduced to the 32-bit
// register by two more multiplications and a Barrett reduction. The multipliers are
// powers of x modulo the CRC's polynomial, bit-reflected like the register, worked out
// here at compile time.
//
// Two forms: PCLMULQDQ on 128-bit registers, and VPCLMULQDQ on 256-bit registers, which
// folds two pieces per instruction. Each takes whole 16-byte pieces from at least 64
// (or 256) bytes on and leaves the rest, and shorter data, to the byte table, so that
// the slicing tables are never filled where the CPU folds. Only CPUs that have the
// instructions may call them (see crc32.cpp).
#include "format/crc32_fold.h"

#if defined(__x86_64__)
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace qov {

#if defined(__x86_64__)

namespace {

// P(x) with its x^32 term; bit i is the coefficient of x^i.
constexpr uint64_t kPolynomial = 0x104C11DB7u;
constexpr unsigned kPieceBits = 128;

constexpr uint64_t reflect(uint64_t v, unsigned bits) {
    uint64_t r = 0;
    for (unsigned i = 0; i < bits; ++i)
        if (v & (uint64_t{1} << i)) r |= uint64_t{1} << (bits - 1 - i);
    return r;
}

constexpr uint64_t x_power_mod(unsigned n) {
    uint64_t r = 1;
    for (unsigned i = 0; i < n; ++i) {
        r <<= 1;
        if (r >> 32) r ^= kPolynomial;
    }
    return r;
}

// The multiplier that carries a 64-bit half `distance` bits forward: x^(distance ± 32)
// mod P, reflected, times x (the product of two reflected numbers lands one bit low).
constexpr uint64_t fold_constant(unsigned exponent) { return reflect(x_power_mod(exponent), 32) << 1; }

// floor(x^64 / P), reflected over its 33 bits: long division from the top bit down.
constexpr uint64_t barrett_quotient() {
    unsigned __int128 rest = static_cast<unsigned __int128>(1) << 64;
    uint64_t quotient = 0;
    for (int shift = 32; shift >= 0; --shift) {
        if ((rest >> (32 + shift)) & 1) {
            quotient |= uint64_t{1} << shift;
            rest ^= static_cast<unsigned __int128>(kPolynomial) << shift;
        }
    }
    return reflect(quotient, 33);
}

struct FoldConstants {
    uint64_t low;   // for the half of lower degree
    uint64_t high;
};
constexpr FoldConstants fold_by(unsigned distance) { return {fold_constant(distance + 32), fold_constant(distance - 32)}; }

constexpr FoldConstants kFold128 = fold_by(kPieceBits);
constexpr FoldConstants kFold256 = fold_by(2 * kPieceBits);
constexpr FoldConstants kFold512 = fold_by(4 * kPieceBits);
constexpr FoldConstants kFold1024 = fold_by(8 * kPieceBits);
constexpr uint64_t kFold64 = fold_constant(64);
constexpr uint64_t kBarrettMu = barrett_quotient();
constexpr uint64_t kBarrettPolynomial = reflect(kPolynomial, 33);

static_assert(kFold512.low == 0x154442bd4u && kFold512.high == 0x1c6e41596u);
static_assert(kFold128.low == 0x1751997d0u && kFold128.high == 0x0ccaa009eu);
static_assert(kFold64 == 0x163cd6124u && kBarrettPolynomial == 0x1db710641u && kBarrettMu == 0x1f7011641u);

constexpr size_t kPieceBytes = 16;
constexpr unsigned kLanes = 4;

#define QOV_FOLD_TARGET __attribute__((target("pclmul,sse4.1")))
#define QOV_WIDE_FOLD_TARGET __attribute__((target("vpclmulqdq,pclmul,avx2,sse4.1")))

QOV_FOLD_TARGET __m128i constants(FoldConstants k) {
    return _mm_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low));
}

QOV_FOLD_TARGET __m128i load(const uint8_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// x carried forward onto `onto`.
QOV_FOLD_TARGET __m128i fold(__m128i x, __m128i k, __m128i onto) {
    const __m128i low = _mm_clmulepi64_si128(x, k, 0x00);
    const __m128i high = _mm_clmulepi64_si128(x, k, 0x11);
    return _mm_xor_si128(_mm_xor_si128(low, high), onto);
}

// Folds the remaining whole pieces into x, then reduces x to the register.
QOV_FOLD_TARGET uint32_t finish(__m128i x, const uint8_t*& data, size_t& length) {
    const __m128i k128 = constants(kFold128);
    for (; length >= kPieceBytes; data += kPieceBytes, length -= kPieceBytes) x = fold(x, k128, load(data));
    const __m128i low32 = _mm_set_epi32(0, 0, 0, -1);
    // 128 bits to 96, then to 64.
    x = _mm_xor_si128(_mm_clmulepi64_si128(x, k128, 0x10), _mm_srli_si128(x, 8));
    x = _mm_xor_si128(_mm_clmulepi64_si128(_mm_and_si128(x, low32), _mm_set_epi64x(0, kFold64), 0x00),
                      _mm_srli_si128(x, 4));
    // Barrett: the quotient by the low 32 bits, then the remainder.
    const __m128i barrett =
        _mm_set_epi64x(static_cast<long long>(kBarrettMu), static_cast<long long>(kBarrettPolynomial));
    __m128i q = _mm_clmulepi64_si128(_mm_and_si128(x, low32), barrett, 0x10);
    q = _mm_clmulepi64_si128(_mm_and_si128(q, low32), barrett, 0x00);
    return static_cast<uint32_t>(_mm_extract_epi32(_mm_xor_si128(x, q), 1));
}

QOV_WIDE_FOLD_TARGET __m256i load256(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

QOV_WIDE_FOLD_TARGET __m256i fold256(__m256i x, __m256i k, __m256i onto) {
    const __m256i low = _mm256_clmulepi64_epi128(x, k, 0x00);
    const __m256i high = _mm256_clmulepi64_epi128(x, k, 0x11);
    return _mm256_xor_si256(_mm256_xor_si256(low, high), onto);
}

QOV_WIDE_FOLD_TARGET __m256i constants256(FoldConstants k) {
    return _mm256_set_epi64x(static_cast<long long>(k.high), static_cast<long long>(k.low),
                             static_cast<long long>(k.high), static_cast<long long>(k.low));
}

}  // namespace

QOV_FOLD_TARGET uint32_t crc32_extend_fold128(uint32_t reg, const uint8_t* data, size_t length) {
    if (length < kLanes * kPieceBytes) return crc32_extend_reference(reg, data, length);
    __m128i x[kLanes];
    for (unsigned i = 0; i < kLanes; ++i) x[i] = load(data + i * kPieceBytes);
    x[0] = _mm_xor_si128(x[0], _mm_cvtsi32_si128(static_cast<int>(reg)));
    data += kLanes * kPieceBytes;
    length -= kLanes * kPieceBytes;
    const __m128i k512 = constants(kFold512);
    for (; length >= kLanes * kPieceBytes; data += kLanes * kPieceBytes, length -= kLanes * kPieceBytes)
        for (unsigned i = 0; i < kLanes; ++i) x[i] = fold(x[i], k512, load(data + i * kPieceBytes));
    const __m128i k128 = constants(kFold128);
    __m128i all = x[0];
    for (unsigned i = 1; i < kLanes; ++i) all = fold(all, k128, x[i]);
    reg = finish(all, data, length);
    return crc32_extend_reference(reg, data, length);  // under 16 bytes
}

QOV_WIDE_FOLD_TARGET uint32_t crc32_extend_fold256(uint32_t reg, const uint8_t* data, size_t length) {
    constexpr size_t kRound = kLanes * 2 * kPieceBytes;
    if (length < 2 * kRound) return crc32_extend_fold128(reg, data, length);
    __m256i y[kLanes];
    for (unsigned i = 0; i < kLanes; ++i) y[i] = load256(data + i * 2 * kPieceBytes);
    y[0] = _mm256_xor_si256(y[0], _mm256_zextsi128_si256(_mm_cvtsi32_si128(static_cast<int>(reg))));
    data += kRound;
    length -= kRound;
    const __m256i k1024 = constants256(kFold1024);
    for (; length >= kRound; data += kRound, length -= kRound)
        for (unsigned i = 0; i < kLanes; ++i) y[i] = fold256(y[i], k1024, load256(data + i * 2 * kPieceBytes));
    const __m256i k256 = constants256(kFold256);
    __m256i all = y[0];
    for (unsigned i = 1; i < kLanes; ++i) all = fold256(all, k256, y[i]);
    const __m128i x = fold(_mm256_castsi256_si128(all), constants(kFold128), _mm256_extracti128_si256(all, 1));
    reg = finish(x, data, length);
    return crc32_extend_reference(reg, data, length);  // under 16 bytes
}

CrcFolding crc32_folding_available() {
    unsigned a, b, c, d;
    if (!__get_cpuid(1, &a, &b, &c, &d)) return CrcFolding::kNone;
    if (!(c & bit_PCLMUL) || !(c & bit_SSE4_1)) return CrcFolding::kNone;
    const bool os_saves_avx = (c & bit_OSXSAVE) && (c & bit_AVX);
    if (!os_saves_avx) return CrcFolding::kNarrow;
    unsigned xcr0_low, xcr0_high;
    __asm__("xgetbv" : "=a"(xcr0_low), "=d"(xcr0_high) : "c"(0));
    constexpr unsigned kXmmAndYmmState = 0x6;
    if ((xcr0_low & kXmmAndYmmState) != kXmmAndYmmState) return CrcFolding::kNarrow;
    if (!__get_cpuid_count(7, 0, &a, &b, &c, &d)) return CrcFolding::kNarrow;
    return (b & bit_AVX2) && (c & bit_VPCLMULQDQ) ? CrcFolding::kWide : CrcFolding::kNarrow;
}

#else

uint32_t crc32_extend_fold128(uint32_t reg, const uint8_t* data, size_t length) {
    return crc32_extend_slicing(reg, data, length);
}
uint32_t crc32_extend_fold256(uint32_t reg, const uint8_t* data, size_t length) {
    return crc32_extend_slicing(reg, data, length);
}
CrcFolding crc32_folding_available() { return CrcFolding::kNone; }

#endif

}  // namespace qov
