// The archive stream over a source that holds the file's bytes in memory (read in
// place, as from a mapped file) against one that is read by copies: every reader sees
// the same bytes, positions and failures; and a source that takes its bytes back
// partway through (a mapping that faulted) is read on by copies from the next buffer's
// step.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "archive/archive_stream.h"
#include "platform/byte_source.h"

namespace qov {
namespace {

std::vector<uint8_t> file_bytes() {
    std::vector<uint8_t> bytes(3 * kStreamBufferSize + 1234);
    for (size_t k = 0; k < bytes.size(); ++k) bytes[k] = static_cast<uint8_t>(k * 131 + (k >> 9));
    return bytes;
}

// What one reader step gives: a value read, and the position and failure after it.
struct Seen {
    uint64_t value;
    uint64_t position;
    bool failed;
    bool operator==(const Seen&) const = default;
};

// A fixed walk of every reader: byte, word, dword and block reads, the CRC-32 block
// read, bulk reads from the buffer, seeks forward and back (past the end too).
// `before_step` runs before each step.
template <class BeforeStep>
std::vector<Seen> walk(ArchiveStream& s, uint64_t size, BeforeStep before_step) {
    std::mt19937 rng(11);
    std::vector<Seen> seen;
    std::vector<uint8_t> block(3 * kStreamBufferSize / 2);
    for (int step = 0; step < 400; ++step) {
        before_step(step);
        uint64_t value = 0;
        switch (rng() % 8) {
            case 0: value = static_cast<uint64_t>(s.getc()); break;
            case 1: value = s.read_word(); break;
            case 2: value = s.read_dword(); break;
            case 3: {
                const size_t n = s.read(block.data(), rng() % block.size());
                value = n;
                for (size_t k = 0; k < n; k += 97) value = value * 31 + block[k];
                break;
            }
            case 4: {
                Crc32 crc;
                value = s.read_block(block.data(), rng() % 5000, crc);
                value = value << 32 | crc.result();
                break;
            }
            case 5: {
                // n bytes taken from the buffer in bulk, a byte read between pieces
                // (the pieces follow the buffer's steps, which differ).
                for (size_t n = rng() % 100000; n > 0;) {
                    const size_t piece = n < s.buffered_count() ? n : s.buffered_count();
                    for (size_t k = 0; k < piece; ++k) value = value * 31 + s.buffered()[k];
                    s.consume(piece);
                    n -= piece;
                    if (n == 0) break;
                    const int c = s.getc();
                    if (c == kEndOfFile) break;
                    value = value * 31 + static_cast<uint64_t>(c);
                    --n;
                }
                break;
            }
            case 6: s.seek(rng() % (size + 100)); break;
            default:
                s.back(rng() % 3000);
                s.clear_failure();
                break;
        }
        seen.push_back({value, s.tell(), s.failed()});
    }
    return seen;
}

TEST(ArchiveStream, ReadsInPlaceAsByCopiesAndGoesOnByCopiesWhenTheBytesAreTakenBack) {
    const std::vector<uint8_t> bytes = file_bytes();
    MemorySource copies(bytes.data(), bytes.size());
    ArchiveStream by_copies(&copies);
    const std::vector<Seen> expected = walk(by_copies, bytes.size(), [](int) {});

    // Held whole, held for only the first part, taken back partway through.
    struct Case {
        const char* what;
        uint64_t held;
        int taken_back_at;  // the step; -1 never
    } cases[] = {
        {"held whole", bytes.size(), -1},
        {"held in part", 2 * kStreamBufferSize + 5, -1},
        {"taken back", bytes.size(), 150},
    };
    for (const Case& c : cases) {
        MemorySource in_place(bytes.data(), bytes.size());
        in_place.in_memory = bytes.data();
        in_place.in_memory_size = c.held;
        ArchiveStream s(&in_place);
        const std::vector<Seen> seen = walk(s, bytes.size(), [&](int step) {
            if (step == c.taken_back_at) in_place.in_memory = nullptr;
        });
        EXPECT_TRUE(seen == expected) << c.what;
    }
}

}  // namespace
}  // namespace qov
