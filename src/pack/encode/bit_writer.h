// BitWriter: packs bit fields most significant bit first into bytes, the order in
// which the decoder's bit input takes them.
#pragma once
#include <cstdint>
#include <vector>

namespace qov::pack {

class BitWriter {
public:
    // Appends the low `count` bits of `value` (0 to 32 bits), the highest first.
    void put(uint32_t value, unsigned count) {
        for (unsigned k = count; k-- > 0;) put_bit((value >> k) & 1u);
    }
    void put_bit(unsigned bit) {
        current_ = static_cast<uint8_t>((current_ << 1) | (bit & 1u));
        if (++filled_ == 8) {
            bytes_.push_back(current_);
            current_ = 0;
            filled_ = 0;
        }
    }
    // Pads the last byte with zero bits.
    void flush() {
        while (filled_ != 0) put_bit(0);
    }
    uint64_t bit_count() const { return bytes_.size() * 8ull + filled_; }
    // The bytes written so far, the last one padded with zero bits.
    std::vector<uint8_t> finish() {
        flush();
        return bytes_;
    }

private:
    std::vector<uint8_t> bytes_;
    uint8_t current_ = 0;
    unsigned filled_ = 0;
};

}  // namespace qov::pack
