// BitWriter: packs bit fields most significant bit first into bytes, the order in
// which the decoder's bit input takes them. Bits gather in a 64-bit register and
// leave it four bytes at a time into a buffer grown ahead of them (the rest when
// bytes are taken); `put_bit` is the one-bit-at-a-time reference. A `Run` writes a
// long stretch of fields with the state in registers, storing eight bytes after each
// group of fields into room made for the whole stretch first; `put` is its reference.
#pragma once
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qov::pack {

class BitWriter {
public:
    // Appends the low `count` bits of `value` (0 to 32 bits), the highest first.
    void put(uint32_t value, unsigned count) {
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
    uint64_t bit_count() const { return (taken_ + used_) * 8ull + filled_; }
    // Makes room for about `bytes` more bytes at once, so that a long run of fields
    // grows the buffer once.
    void reserve(size_t bytes) {
        if (bytes_.size() < used_ + bytes) bytes_.resize(used_ + bytes + kSlack);
    }
    // The whole bytes written since the last call; the bits of a byte not yet full stay.
    std::vector<uint8_t> take() {
        drain();
        bytes_.resize(used_);
        std::vector<uint8_t> whole;
        whole.swap(bytes_);
        taken_ += used_;
        used_ = 0;
        return whole;
    }
    // The bytes written so far (since the last `take`), the last one padded with zero bits.
    std::vector<uint8_t> finish() {
        flush();
        return take();
    }

    // Fields written with the writer's state held apart, for a stretch of at most
    // `most_bytes` bytes: values must fit their counts, and each group of fields ended by
    // `end_group` at most kGroupBits bits. The writer takes its state back at the end.
    class Run {
    public:
        static constexpr unsigned kGroupBits = 56;

        Run(BitWriter& out, size_t most_bytes) : out_(out) {
            out.drain();
            out.reserve(most_bytes + sizeof(uint64_t));
            at_ = out.bytes_.data() + out.used_;
            pending_ = out.pending_;
            filled_ = out.filled_;
        }
        Run(const Run&) = delete;
        Run& operator=(const Run&) = delete;
        ~Run() {
            out_.used_ = static_cast<size_t>(at_ - out_.bytes_.data());
            out_.pending_ = pending_;
            out_.filled_ = filled_;
        }
        // Appends `value` (below 2^count) as `count` bits, 0 to kGroupBits.
        void put(uint64_t value, unsigned count) {
            pending_ = pending_ << count | value;
            filled_ += count;
        }
        // Stores the whole bytes pending; fewer than eight bits stay.
        void end_group() {
            uint64_t word = (pending_ << 1) << (63 - filled_);  // oldest pending bit on top
            if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap64(word);
            std::memcpy(at_, &word, sizeof word);
            at_ += filled_ >> 3;
            filled_ &= 7;
        }

    private:
        BitWriter& out_;
        uint8_t* at_;
        uint64_t pending_;
        unsigned filled_;
    };

private:
    static constexpr unsigned kWordBits = 32;
    static constexpr size_t kSlack = 256;  // bytes beyond a request, so that small ones grow rarely

    // The 32 oldest pending bits, as four bytes.
    void put_word() {
        filled_ -= kWordBits;
        uint32_t word = static_cast<uint32_t>(pending_ >> filled_);
        static_assert(std::endian::native == std::endian::little || std::endian::native == std::endian::big);
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
        if (bytes_.size() < used_ + sizeof word) bytes_.resize(2 * bytes_.size() + kSlack);
        std::memcpy(bytes_.data() + used_, &word, sizeof word);
        used_ += sizeof word;
    }
    // Every whole byte of the pending bits.
    void drain() {
        while (filled_ >= 8) {
            filled_ -= 8;
            if (bytes_.size() < used_ + 1) bytes_.resize(2 * bytes_.size() + kSlack);
            bytes_[used_++] = static_cast<uint8_t>(pending_ >> filled_);
        }
    }

    std::vector<uint8_t> bytes_;  // the first `used_` bytes are written, the rest is room
    size_t used_ = 0;
    uint64_t pending_ = 0;  // the low `filled_` bits are not yet in `bytes_`
    unsigned filled_ = 0;   // 0 to 31 between calls
    uint64_t taken_ = 0;    // bytes handed out by `take`
};

}  // namespace qov::pack
