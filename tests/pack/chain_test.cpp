// Solid chains as the packer makes them, decoded back by the extractor's decoder: each
// chained member must come out right from a window that holds, at the positions its
// chain wrote, what its chain left there, and anything at all elsewhere.
#include <gtest/gtest.h>

#include <memory>
#include <cstring>
#include <random>

#include "archive/archive_stream.h"
#include "decode/decoder.h"
#include "format/crc32.h"
#include "pack/chain_queue.h"
#include "platform/byte_source.h"

namespace qov::pack {
namespace {

constexpr size_t kRing = kWindowSize;

std::vector<uint8_t> source_text(size_t size, unsigned seed) {
    static const char* const lines[] = {"#include <linux/types.h>\n", "struct chain_member {\n", "\t__u32 flags;\n",
                                        "\t__u64 offset;\n", "};\n", "#define WINDOW_SIZE 26624\n",
                                        "/* the window as the members before it left it */\n"};
    std::mt19937 rng(seed);
    std::vector<uint8_t> out;
    while (out.size() < size) {
        const char* line = lines[rng() % 7];
        out.insert(out.end(), line, line + strlen(line));
        if (rng() % 4 == 0) out.push_back(static_cast<uint8_t>('a' + rng() % 26));
    }
    out.resize(size);
    return out;
}

std::vector<uint8_t> noise(size_t size, unsigned seed) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> out(size);
    for (uint8_t& b : out) b = static_cast<uint8_t>(rng());
    return out;
}

class Sink final : public OutputSink {
public:
    std::vector<uint8_t> bytes;
    Status write(const uint8_t* data, size_t length) override {
        bytes.insert(bytes.end(), data, data + length);
        return Status::kOk;
    }
    Status progress(uint32_t, uint32_t) override { return Status::kOk; }
};

// The member decoded from a window that holds `ring` where `written` is set and
// bytes of the seed's noise elsewhere.
std::vector<uint8_t> decode_with(const ChainMemberResult& r, const std::vector<uint8_t>& ring,
                                 const std::vector<bool>& written, unsigned seed) {
    auto decoder = std::make_unique<MemberDecoder>();
    const std::vector<uint8_t> other = noise(kRing, seed);
    for (size_t p = 0; p < kRing; ++p) decoder->window[p] = written[p] ? ring[p] : other[p];
    MemorySource source(r.data.data(), r.data.size());
    ArchiveStream stream(&source);
    MemberInput input{&stream, static_cast<uint32_t>(r.data.size()), {}};
    Sink sink;
    EXPECT_EQ(decoder->decode(input, static_cast<uint32_t>(r.original_size), sink), Status::kOk);
    return sink.bytes;
}

TEST(SolidChain, EveryMemberDecodesFromTheWindowItsChainLeftWhateverLiesElsewhere) {
    // Short members that leave most of the ring unwritten, a long one that wraps it, a
    // stored one in the middle, one that holds every byte value.
    std::vector<std::vector<uint8_t>> members;
    for (unsigned k = 0; k < 4; ++k) members.push_back(source_text(700 + 300 * k, k));
    members.push_back(noise(500, 9));  // stored: begins the next chain; the ring behind it holds text
    members.push_back(source_text(900, 10));
    std::vector<uint8_t> every = source_text(5000, 11);
    for (unsigned v = 0; v < 256; ++v) every.push_back(static_cast<uint8_t>(v));
    members.push_back(every);                        // no value left to bar with
    members.push_back(source_text(40000, 12));       // wraps the ring
    members.push_back(source_text(2000, 13));
    for (int level : {1, 6, 9}) {
        SCOPED_TRACE(level);
        const std::vector<ChainMemberResult> results = compress_chain(members, {level, kMaxBlockSymbols});
        ASSERT_EQ(results.size(), members.size());
        std::vector<uint8_t> ring(kRing);
        std::vector<bool> written(kRing, false);
        for (size_t k = 0; k < members.size(); ++k) {
            SCOPED_TRACE(k);
            const ChainMemberResult& r = results[k];
            EXPECT_EQ(r.crc, crc32_of(members[k].data(), members[k].size()));
            const bool first_of_chain = k == 0 || k == 4;
            EXPECT_EQ(r.compressed, k != 4);
            EXPECT_EQ(r.chained, !first_of_chain);
            if (r.compressed) {
                for (unsigned seed : {1u, 2u}) EXPECT_EQ(decode_with(r, ring, written, seed), members[k]);
            } else {
                EXPECT_EQ(r.data, members[k]);
            }
            if (!r.chained) written.assign(kRing, false);
            for (size_t i = 0; i < members[k].size(); ++i) {
                ring[i % kRing] = members[k][i];
                written[i % kRing] = true;
            }
        }
        // The chain pays: text members after the first come out smaller than alone.
        const std::vector<uint8_t> alone = compress(members[3].data(), members[3].size(), {level});
        EXPECT_LT(results[3].data.size(), alone.size());
    }
}

}  // namespace
}  // namespace qov::pack
