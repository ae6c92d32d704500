// Damaged and hostile archives: whatever the bytes, the stub ends with one of its own
// messages and exit code 0 or 1; it never crashes, hangs or trips the sanitizers (whose
// reports would appear on standard error).
#include <gtest/gtest.h>

#include <random>

#include "e2e/e2e_support.h"
#include "pack/encode/compressor.h"

namespace qov::e2e {
namespace {

// Builds the same bytes on each call, because the text is computed and the noise comes from a
// fixed seed. For the compressed members, data holds the packed bytes and original the plain ones.
std::vector<uint8_t> base_archive() {
    std::string text;
    for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(i % 97) + " of the member\n";
    std::vector<uint8_t> plain(text.begin(), text.end());
    pack::MemberSpec packed = stored("DOCS/TEXT.TXT", "");
    packed.method = 1;
    packed.data = pack::compress(plain.data(), plain.size(), {6, 700});
    packed.original = plain;
    std::vector<uint8_t> noise(5000);
    std::mt19937 rng(3);
    for (uint8_t& b : noise) b = static_cast<uint8_t>(rng());
    pack::MemberSpec random = stored("RANDOM.BIN", "");
    random.method = 2;
    random.data = pack::compress(noise.data(), noise.size(), {9, 65536});
    random.original = noise;
    return archive_of({stored("A.TXT", "first"), packed, random, pack::directory_member("DIR")}, "comment\n");
}

// The checks are EXPECTs, so a failure does not stop the caller's loop; what tells which run it
// was.
void expect_orderly_end(const test::RunResult& r, const std::string& what) {
    EXPECT_FALSE(r.timed_out) << what;
    EXPECT_EQ(r.signal, 0) << what;
    EXPECT_TRUE(r.exit_code == 0 || r.exit_code == 1) << what << " exit " << r.exit_code;
    EXPECT_EQ(r.err, "") << what;
}

// Control for the damage test below: if the base were already broken, its rounds would prove
// little. The directory counts as the fourth file.
TEST(HostileInput, TheUndamagedArchiveTestsClean) {
    test::SfxRunner sfx(base_archive());
    test::RunResult r = sfx.run({"-t", "-i"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("     4 file(s)"), std::string::npos);
}

// The three kinds of damage get 40 rounds each. One generator runs through the rounds, so
// repeating a round means replaying those before it.
TEST(HostileInput, FlippedBytesAndCutsEndInAnOrderlyWay) {
    const std::vector<uint8_t> base = base_archive();
    std::mt19937 rng(20261222);
    for (int round = 0; round < 120; ++round) {
        std::vector<uint8_t> damaged = base;
        const int kind = round % 3;
        if (kind == 0) {
            // The mask lies between 1 and 255; a zero would leave the byte as it was.
            for (int k = 0; k < 1 + round % 5; ++k) damaged[rng() % damaged.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        } else if (kind == 1) {
            // The new size is at most one less than the old, so something is lost; it can be 0.
            damaged.resize(rng() % damaged.size());
        } else {
            // A run of random bytes somewhere inside the compressed data.
            const size_t at = 200 + rng() % (damaged.size() - 300);
            // The largest at is size - 101, so the last write falls at size - 62, inside the
            // vector. This needs an archive of more than 300 bytes, which the 5000 noise bytes
            // provide.
            for (size_t k = 0; k < 40; ++k) damaged[at + k] = static_cast<uint8_t>(rng());
        }
        test::SfxRunner sfx(damaged);
        const std::string what = "round " + std::to_string(round);
        expect_orderly_end(sfx.run({"-t", "-i"}), what + " -t");
        // As 3 and 4 share no factor, these 30 runs cover each kind of damage ten times.
        if (round % 4 == 0) expect_orderly_end(sfx.run({"-v"}), what + " -v");
    }
}

}  // namespace
}  // namespace qov::e2e
