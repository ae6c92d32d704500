// BitWriter: packs bit fields most significant bit first into bytes, the order in
// which the decoder's bit input takes them. Bits gather in a 64-bit register and
// leave it a byte at a time; `put_bit` is the one-bit-at-a-time reference.
#pragma once
#include <cstdint>
#include <vector>

namespace qov::pack {

class BitWriter {
public:
    // Appends the low `count` bits of `value` (0 to 32 bits), the highest first.
    void put(uint32_t value, unsigned count) {
        if (count == 0) return;
        pending_ = (pending_ << count) | (uint64_t{value} & ((uint64_t{1} << count) - 1));
        filled_ += count;
        while (filled_ >= 8) {
            filled_ -= 8;
            bytes_.push_back(static_cast<uint8_t>(pending_ >> filled_));
        }
    }
    void put_bit(unsigned bit) {
        pending_ = (pending_ << 1) | (bit & 1u);
        if (++filled_ == 8) {
            filled_ = 0;
            bytes_.push_back(static_cast<uint8_t>(pending_));
        }
    }
    // Pads the last byte with zero bits.
    void flush() {
        if (filled_ != 0) put(0, 8 - filled_);
    }
    uint64_t bit_count() const { return (taken_ + bytes_.size()) * 8ull + filled_; }
    // The whole bytes written since the last call; the bits of a byte not yet full stay.
    std::vector<uint8_t> take() {
        std::vector<uint8_t> whole;
        whole.swap(bytes_);
        taken_ += whole.size();
        return whole;
    }
    // The bytes written so far (since the last `take`), the last one padded with zero bits.
    std::vector<uint8_t> finish() {
        flush();
        return take();
    }

private:
    std::vector<uint8_t> bytes_;
    uint64_t pending_ = 0;  // the low `filled_` bits are not yet in `bytes_`
    unsigned filled_ = 0;   // 0 to 7 between calls
    uint64_t taken_ = 0;    // bytes handed out by `take`
};

}  // namespace qov::pack
