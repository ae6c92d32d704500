// CRC-32: the tables, the slicing updates and the choice of the update this CPU runs
// fastest: folding by carry-less multiplication where the CPU has it (see
// crc32_fold.cpp), else slicing by 16. The choice is made once, on first use, by
// asking the CPU; a static stub has no loader to make it, so a function pointer holds it.
#include "format/crc32.h"

#include "format/crc32_fold.h"

namespace qov {

namespace {

constexpr uint32_t kPolynomial = 0xEDB88320u;
constexpr size_t kCrcSlices = 16;

// table[k][i]: the register effect of byte i followed by k zero bytes. The byte table
// is filled on its own where the CPU folds: the others serve only the slicing update.
uint32_t table[kCrcSlices][256];
bool byte_table_filled = false;
bool tables_filled = false;

void fill_byte_table() {
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t r = i;
        for (int bit = 0; bit < 8; ++bit) r = (r & 1) ? (r >> 1) ^ kPolynomial : r >> 1;
        table[0][i] = r;
    }
    byte_table_filled = true;
}

void ensure_byte_table() {
    if (!byte_table_filled) fill_byte_table();
}

void ensure_tables() {
    if (!tables_filled) crc32_init_table();
}

uint32_t load_le32(const uint8_t* p) {
    return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

void crc32_init_table() {
    ensure_byte_table();
    for (size_t k = 1; k < kCrcSlices; ++k)
        for (uint32_t i = 0; i < 256; ++i) {
            const uint32_t prev = table[k - 1][i];
            table[k][i] = table[0][prev & 0xFF] ^ (prev >> 8);
        }
    tables_filled = true;
}

uint32_t crc32_extend_reference(uint32_t reg, const uint8_t* data, size_t length) {
    ensure_byte_table();
    const uint32_t* t = table[0];
    for (size_t k = 0; k < length; ++k) reg = t[(reg ^ data[k]) & 0xFF] ^ (reg >> 8);
    return reg;
}

uint32_t crc32_extend_slicing(uint32_t reg, const uint8_t* data, size_t length) {
    if (length >= kCrcSlices) ensure_tables();
    const auto& t = table;
    for (; length >= kCrcSlices; length -= kCrcSlices, data += kCrcSlices) {
        const uint32_t a = load_le32(data) ^ reg;
        const uint32_t b = load_le32(data + 4);
        const uint32_t c = load_le32(data + 8);
        const uint32_t d = load_le32(data + 12);
        reg = t[15][a & 0xFF] ^ t[14][(a >> 8) & 0xFF] ^ t[13][(a >> 16) & 0xFF] ^ t[12][a >> 24] ^
              t[11][b & 0xFF] ^ t[10][(b >> 8) & 0xFF] ^ t[9][(b >> 16) & 0xFF] ^ t[8][b >> 24] ^
              t[7][c & 0xFF] ^ t[6][(c >> 8) & 0xFF] ^ t[5][(c >> 16) & 0xFF] ^ t[4][c >> 24] ^
              t[3][d & 0xFF] ^ t[2][(d >> 8) & 0xFF] ^ t[1][(d >> 16) & 0xFF] ^ t[0][d >> 24];
    }
    return crc32_extend_reference(reg, data, length);
}

namespace {

using CrcUpdate = uint32_t (*)(uint32_t, const uint8_t*, size_t);

struct CrcChoice {
    CrcUpdate update;
    const char* name;
};

CrcChoice choose_update() {
    switch (crc32_folding_available()) {
    case CrcFolding::kWide: return {crc32_extend_fold256, "folding, 256-bit VPCLMULQDQ"};
    case CrcFolding::kNarrow: return {crc32_extend_fold128, "folding, 128-bit PCLMULQDQ"};
    case CrcFolding::kNone: break;
    }
    return {crc32_extend_slicing, "slicing by 16"};
}

CrcChoice chosen = {nullptr, nullptr};

const CrcChoice& choice() {
    if (!chosen.update) chosen = choose_update();
    return chosen;
}

}  // namespace

uint32_t crc32_extend(uint32_t reg, const uint8_t* data, size_t length) { return choice().update(reg, data, length); }

const char* crc32_method() { return choice().name; }

uint32_t crc32_extend_with(CrcMethod method, uint32_t reg, const uint8_t* data, size_t length) {
    switch (method) {
    case CrcMethod::kFold128: return crc32_extend_fold128(reg, data, length);
    case CrcMethod::kFold256: return crc32_extend_fold256(reg, data, length);
    case CrcMethod::kSlicing: break;
    }
    return crc32_extend_slicing(reg, data, length);
}

bool crc32_method_available(CrcMethod method) {
    const CrcFolding has = crc32_folding_available();
    switch (method) {
    case CrcMethod::kFold128: return has != CrcFolding::kNone;
    case CrcMethod::kFold256: return has == CrcFolding::kWide;
    case CrcMethod::kSlicing: break;
    }
    return true;
}

uint32_t crc32_of(const void* data, size_t length) {
    return ~crc32_extend(kCrcInitial, static_cast<const uint8_t*>(data), length);
}

}  // namespace qov
