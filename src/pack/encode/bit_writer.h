// BitWriter: packs bit fields most significant bit first into bytes, the order in
// which the decoder's bit input takes them. Bits gather in a 64-bit register and
// leave it four bytes at a time (the rest when bytes are taken); `put_bit` is the
// one-bit-at-a-time reference.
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
        if (filled_ >= kWordBits) put_word();
    }
    void put_bit(unsigned bit) {
        pending_ = (pending_ << 1) | (bit & 1u);
        ++filled_;
        drain();
    }
    // Pads the last byte with zero bits.
    void flush() {
        drain();
        if (filled_ != 0) put(0, 8 - filled_);
        drain();
    }
    uint64_t bit_count() const { return (taken_ + bytes_.size()) * 8ull + filled_; }
    // The whole bytes written since the last call; the bits of a byte not yet full stay.
    std::vector<uint8_t> take() {
        drain();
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
    static constexpr unsigned kWordBits = 32;

    // The 32 oldest pending bits, as four bytes.
    void put_word() {
        filled_ -= kWordBits;
        const auto word = static_cast<uint32_t>(pending_ >> filled_);
        const uint8_t four[4] = {static_cast<uint8_t>(word >> 24), static_cast<uint8_t>(word >> 16),
                                 static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word)};
        bytes_.insert(bytes_.end(), four, four + 4);
    }
    // Every whole byte of the pending bits.
    void drain() {
        while (filled_ >= 8) {
            filled_ -= 8;
            bytes_.push_back(static_cast<uint8_t>(pending_ >> filled_));
        }
    }

    std::vector<uint8_t> bytes_;
    uint64_t pending_ = 0;  // the low `filled_` bits are not yet in `bytes_`
    unsigned filled_ = 0;   // 0 to 31 between calls
    uint64_t taken_ = 0;    // bytes handed out by `take`
};

}  // namespace qov::pack
