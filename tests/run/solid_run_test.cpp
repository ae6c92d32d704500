// Runs of the installer in process on the fakes with a solid chain built by the
// packer's chain code: a member tested alone decodes the members before it first; a
// member that comes out wrong ends its chain; a reader that does not know the chain
// flag sees a data error, never a silent wrong file.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "format/crc32.h"
#include "pack/archive_writer.h"
#include "pack/chain_queue.h"
#include "support/fake_services.h"

namespace qov {
namespace {

std::vector<uint8_t> text(unsigned seed) {
    static const char* const words[] = {"window ", "chain ", "member ", "solid ", "archive\n", "ring "};
    std::mt19937 rng(seed);
    std::string s;
    while (s.size() < 3000) s += words[rng() % 6];
    return std::vector<uint8_t>(s.begin(), s.end());
}

// Five members m0.txt ... m4.txt in one chain; member `wrong_crc` (if any) with a CRC
// that does not match what it decodes to.
std::vector<uint8_t> chain_archive(int wrong_crc = -1) {
    std::vector<std::vector<uint8_t>> members;
    for (unsigned k = 0; k < 5; ++k) members.push_back(text(k));
    const std::vector<pack::ChainMemberResult> results = pack::compress_chain(members, {6, kMaxBlockSymbols});
    pack::ArchiveBuilder b;
    b.main();
    for (size_t k = 0; k < members.size(); ++k) {
        EXPECT_EQ(results[k].chained, k > 0);
        pack::MemberSpec m;
        m.name = "m0.txt";
        m.name[1] = static_cast<char>('0' + k);
        m.data = results[k].data;
        m.original = members[k];
        m.method = kMethodCompressed;
        if (static_cast<int>(k) == wrong_crc) m.file_crc = ~crc32_of(members[k].data(), members[k].size());
        m.extended_headers = {pack::unix_record_block(
            {UnixType::kRegular, 0644, 0, 0, static_cast<uint8_t>(results[k].chained ? kUnixChained : 0)})};
        b.member(m);
    }
    b.end();
    return b.bytes();
}

struct Outcome {
    int exit_code;
    std::string out;
};

Outcome run(const std::vector<uint8_t>& archive, std::vector<std::string> args, bool unix_records = true) {
    test::FakeTerminal terminal;
    test::FakeFileSystem files;
    test::FakePrograms programs;
    files.own_file = test::installer_in_memory(archive);
    args.push_back("-i");
    const int code = test::run_installer(args, terminal, files, programs, unix_records);
    return {code, terminal.output};
}

TEST(SolidRun, AMemberTestedAloneDecodesItsChainFirstAndAReaderWithoutTheFlagSeesAnError) {
    const std::vector<uint8_t> archive = chain_archive();
    const Outcome alone = run(archive, {"-t", "m4.txt"});
    EXPECT_EQ(alone.exit_code, 0) << alone.out;
    EXPECT_NE(alone.out.find("Testing m4.txt, OK"), std::string::npos) << alone.out;
    EXPECT_EQ(alone.out.find("m3.txt"), std::string::npos) << "the members decoded first are not reported";

    const Outcome unaware = run(archive, {"-t", "m4.txt"}, false);
    EXPECT_EQ(unaware.exit_code, 1) << unaware.out;
    EXPECT_EQ(unaware.out.find("m4.txt, OK"), std::string::npos) << unaware.out;
    EXPECT_TRUE(unaware.out.find("Data error!") != std::string::npos ||
                unaware.out.find("Bad file data") != std::string::npos)
        << unaware.out;
    // In order, a reader without the flag decodes the chain as the packer meant it.
    EXPECT_EQ(run(archive, {"-t"}, false).exit_code, 0);
}

TEST(SolidRun, AMemberThatComesOutWrongEndsItsChain) {
    const std::vector<uint8_t> archive = chain_archive(2);
    const Outcome all = run(archive, {"-t"});
    EXPECT_EQ(all.exit_code, 1);
    EXPECT_NE(all.out.find("Testing m1.txt, OK"), std::string::npos) << all.out;
    EXPECT_NE(all.out.find("Testing m2.txt, Data error!"), std::string::npos) << all.out;
    for (const char* later : {"m3.txt", "m4.txt"})
        EXPECT_NE(all.out.find(std::string("An earlier member of its chain failed, Skipped ") + later),
                  std::string::npos)
            << all.out;
    EXPECT_NE(all.out.find("Found     3 error(s)!"), std::string::npos) << all.out;

    // Selected alone, the late member meets the broken chain while catching up.
    const Outcome alone = run(archive, {"-t", "m4.txt"});
    EXPECT_EQ(alone.exit_code, 1);
    EXPECT_NE(alone.out.find("An earlier member of its chain failed, Skipped m4.txt"), std::string::npos)
        << alone.out;
    EXPECT_EQ(alone.out.find("m2.txt"), std::string::npos) << alone.out;
    // A member before the broken one is not touched by it.
    EXPECT_EQ(run(archive, {"-t", "m1.txt"}).exit_code, 0);
}

}  // namespace
}  // namespace qov
