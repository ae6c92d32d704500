// The stub travels inside every self-extractor: in the release build it is one static
// file of at most 64 KiB that needs no loader and no shared library.
#include <gtest/gtest.h>

#include <elf.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

namespace {

TEST(Stub, OneStaticFileOfAtMost64KiB) {
#if !QOV_STUB_SMALL
    GTEST_SKIP() << "this build's stub is linked against glibc (sanitizers or no musl-gcc)";
#endif
    const std::filesystem::path stub = QOVSFX_PATH;
    const auto size = std::filesystem::file_size(stub);
    std::printf("stub size: %ju bytes\n", static_cast<uintmax_t>(size));
    EXPECT_LE(size, 65536u);

    std::ifstream f(stub, std::ios::binary);
    std::vector<char> bytes(size);
    f.read(bytes.data(), static_cast<std::streamsize>(size));
    Elf64_Ehdr header;
    ASSERT_GE(bytes.size(), sizeof header);
    std::memcpy(&header, bytes.data(), sizeof header);
    ASSERT_EQ(std::memcmp(header.e_ident, ELFMAG, SELFMAG), 0);
    EXPECT_EQ(header.e_type, ET_EXEC);
    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr ph;
        ASSERT_LE(header.e_phoff + (i + 1) * sizeof ph, bytes.size());
        std::memcpy(&ph, bytes.data() + header.e_phoff + i * sizeof ph, sizeof ph);
        EXPECT_NE(ph.p_type, static_cast<uint32_t>(PT_INTERP)) << "asks for a loader";
        EXPECT_NE(ph.p_type, static_cast<uint32_t>(PT_DYNAMIC)) << "has dynamic linking data";
    }
}

}  // namespace
