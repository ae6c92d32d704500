// The zero-data bomb: a compressed member that claims 0xFFFFFFFF bytes and has no data
// at all. Testing and extracting end at once with "Bad file data" (the CRC-32 of the
// zero bytes it would make happens to be 0, so without the check a test would pass),
// and extraction leaves nothing behind.
#include <gtest/gtest.h>

#include "e2e/e2e_support.h"

namespace qov::e2e {
namespace {

std::vector<uint8_t> bomb_archive() {
    pack::MemberSpec bomb = stored("BOMB", "");
    bomb.method = 1;
    bomb.original_size = 0xFFFFFFFFu;
    bomb.file_crc = 0;
    return archive_of({bomb});
}

TEST(DecompressionBomb, NoDataClaimingFourGigabytesEndsAtOnceInTestAndExtract) {
    const std::vector<uint8_t> archive = bomb_archive();
    EXPECT_EQ(archive.size(), 103u);  // the whole archive
    test::SfxRunner sfx(archive);
    test::RunOptions quick;
    quick.timeout = std::chrono::seconds(5);
    quick.args = {"-t", "-i"};
    const test::RunResult tested = sfx.run(quick.args, quick);
    EXPECT_FALSE(tested.timed_out);
    EXPECT_EQ(tested.exit_code, 1);
    EXPECT_EQ(tested.out, heading(sfx, "") + "Testing BOMB, " + fatal("Bad file data"));
    quick.args = {"-y", "-i"};
    const test::RunResult extracted = sfx.run(quick.args, quick);
    EXPECT_FALSE(extracted.timed_out);
    EXPECT_EQ(extracted.exit_code, 1);
    EXPECT_EQ(extracted.out, heading(sfx, "") + "Extracting BOMB, " + fatal("Bad file data"));
    EXPECT_TRUE(sfx.list().empty());
}

}  // namespace
}  // namespace qov::e2e
