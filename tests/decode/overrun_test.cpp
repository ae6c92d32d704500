// Codes that run past a member's data: past its end the stream reads as zero bits, and
// a member whose codes have used more than kOverrunSlackBits bits beyond its data,
// before any symbol, is bad data; both loops draw the line at the same symbol. Every
// level of the packer stays inside the slack.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "decode/decode_fixture.h"
#include "pack/encode/compressor.h"

namespace qov::test {
namespace {

class OverrunTest : public DecodeTest {
protected:
    using Loop = Status (OverrunTest::*)();
    struct Run {
        Status status;
        std::vector<uint8_t> bytes;
        std::vector<std::pair<uint32_t, uint32_t>> progress;
    };
    Run decode_with(Loop loop, const std::vector<uint8_t>& data, uint32_t compressed_size, uint32_t original) {
        attach_member(data, original, compressed_size);
        log = RecordingSink{};
        const Status s = (this->*loop)();
        return {s, log.bytes, log.progress_calls};
    }
    static constexpr Loop kLoops[] = {&OverrunTest::decode, &OverrunTest::decode_by_shifts,
                                      &OverrunTest::decode_reference};
};

TEST_F(OverrunTest, AMemberWithoutDataThatClaimsFourGigabytesIsBadDataAtOnce) {
    // Zero bits make a block header of one-symbol codes: literal 0 of no bits, 54 bits
    // for the header. One symbol may follow the header; the next one is refused.
    for (Loop loop : kLoops) {
        const Run bomb = decode_with(loop, {}, 0, 0xFFFFFFFFu);
        EXPECT_EQ(bomb.status, Status::kBadData);
        EXPECT_TRUE(bomb.bytes.empty());
        EXPECT_EQ(bomb.progress, (std::vector<std::pair<uint32_t, uint32_t>>{{0, 0}}));
        const Run one = decode_with(loop, {}, 0, 1);
        EXPECT_EQ(one.status, Status::kOk);
        EXPECT_EQ(one.bytes, std::vector<uint8_t>{0});
        EXPECT_EQ(decode_with(loop, {}, 0, 2).status, Status::kBadData);
    }
}

TEST_F(OverrunTest, TheLineLiesExactlyAtTheSlackBeyondTheData) {
    // One block whose literal 'a' has the one-bit code 0: after the header every symbol
    // costs one bit, past the data's end too. Before symbol i the codes have used
    // header + i bits; symbol n - 1 is the last one decoded.
    BlockCodes codes;
    codes.main.assign(kMainSymbols, 0);
    codes.main['a'] = 1;
    codes.main['b'] = 1;
    pack::BitWriter w;
    put_block_header(w, 0, codes);
    const uint64_t header_bits = w.bit_count();
    const std::vector<uint8_t> data = w.finish();
    const uint64_t data_bits = 8 * data.size();
    const uint32_t last_good = static_cast<uint32_t>(data_bits + kOverrunSlackBits - header_bits + 1);
    for (Loop loop : kLoops) {
        const Run good = decode_with(loop, data, static_cast<uint32_t>(data.size()), last_good);
        EXPECT_EQ(good.status, Status::kOk);
        EXPECT_EQ(good.bytes, std::vector<uint8_t>(last_good, 'a'));
        const Run bad = decode_with(loop, data, static_cast<uint32_t>(data.size()), last_good + 1);
        EXPECT_EQ(bad.status, Status::kBadData);
        EXPECT_TRUE(bad.bytes.empty());
    }
}

TEST_F(OverrunTest, AStreamCutShortEndsSoonAfterItsData) {
    std::string text;
    for (int i = 0; i < 20000; ++i) text += "record " + std::to_string(i * 7919 % 1000) + ";\n";
    const std::vector<uint8_t> plain(text.begin(), text.end());
    const std::vector<uint8_t> packed = pack::compress(plain.data(), plain.size(), {6, 65536});
    for (Loop loop : kLoops) {
        const Run cut = decode_with(loop, packed, static_cast<uint32_t>(packed.size() / 2),
                                    static_cast<uint32_t>(plain.size()));
        EXPECT_EQ(cut.status, Status::kBadData);
        EXPECT_LT(cut.bytes.size(), plain.size());
    }
}

// Data of the bench corpus's kinds: text, machine code and tables, compressed bytes;
// and the corpus itself (the first 512 KiB of every file) when QOV_BENCH_CORPUS names
// its folder.
std::vector<std::vector<uint8_t>> corpus_kinds() {
    std::mt19937 rng(12);
    std::vector<std::vector<uint8_t>> kinds(3);
    const char* words[] = {"int ", "return ", "struct ", "the ", "(void)", ";\n", "  ", "if (x) ", "{\n", "}\n"};
    while (kinds[0].size() < 300000) {
        const std::string w = words[rng() % 10];
        kinds[0].insert(kinds[0].end(), w.begin(), w.end());
    }
    while (kinds[1].size() < 300000) {
        const uint32_t record[4] = {0x48894c24u, static_cast<uint32_t>(rng() % 4096), static_cast<uint32_t>(0xe8u + rng() % 3),
                                    static_cast<uint32_t>(kinds[1].size())};
        const auto* p = reinterpret_cast<const uint8_t*>(record);
        kinds[1].insert(kinds[1].end(), p, p + rng() % 16 + 1);
    }
    kinds[2].resize(100000);
    for (uint8_t& b : kinds[2]) b = static_cast<uint8_t>(rng());
    if (const char* dir = std::getenv("QOV_BENCH_CORPUS"); dir && std::filesystem::is_directory(dir)) {
        for (const auto& entry : std::filesystem::directory_iterator(dir)) {
            std::ifstream f(entry.path(), std::ios::binary);
            std::vector<uint8_t> bytes(size_t{512} << 10);
            f.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            bytes.resize(static_cast<size_t>(f.gcount()));
            if (!bytes.empty()) kinds.push_back(std::move(bytes));
        }
    }
    return kinds;
}

TEST_F(OverrunTest, EveryLevelOfThePackerStaysInsideTheSlack) {
    for (const std::vector<uint8_t>& plain : corpus_kinds())
        for (int level = 1; level <= 9; ++level) {
            const std::vector<uint8_t> packed = pack::compress(plain.data(), plain.size(), {level, 65536});
            for (Loop loop : kLoops) {
                const Run r = decode_with(loop, packed, static_cast<uint32_t>(packed.size()),
                                          static_cast<uint32_t>(plain.size()));
                ASSERT_EQ(r.status, Status::kOk) << "level " << level << ", " << plain.size() << " bytes";
                ASSERT_TRUE(r.bytes == plain) << "level " << level;
            }
        }
}

}  // namespace
}  // namespace qov::test
