/*
 * Checks that a stub and an archive join into one byte string with a six-byte trailer between
 * them, and that such bytes can be written out as a runnable file. The trailer holds a 16-bit
 * word, zero by default, then the CRC-32 of the stub, both little-endian. The last test applies
 * this to the built stub, whose ELF headers must account for the file to its last byte.
 */
#include "pack/sfx.h"

#include "format/crc32.h"
#include "support/sfx_runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <elf.h>
#include <sys/stat.h>

namespace qov::pack {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }
// Needs at + 3 inside b. The top byte is widened first because, promoted to int, a value of 0x80
// or more shifted by 24 would reach the sign bit.
uint32_t le32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST(JoinSfx, StubTrailerArchive) {
    Bytes stub = bytes_of("STUB-IMAGE");
    Bytes archive = bytes_of("ARCHIVE");
    Bytes out = join_sfx(stub, archive);
    ASSERT_EQ(out.size(), stub.size() + kTrailerSize + archive.size());
    EXPECT_TRUE(std::equal(stub.begin(), stub.end(), out.begin()));
    // The stub is 10 bytes, so the word lies at 10 and 11, the CRC at 12 to 15 and the archive
    // from 16.
    EXPECT_EQ(out[10], 0);
    EXPECT_EQ(out[11], 0);
    EXPECT_EQ(le32(out, 12), crc32_of(stub.data(), stub.size()));
    EXPECT_TRUE(std::equal(archive.begin(), archive.end(), out.begin() + 16));
}

TEST(JoinSfx, OverridesPutFaultsInTheTrailer) {
    Bytes stub = bytes_of("S");
    SfxOptions options;
    // Given values go out as they are: 0xEA60 becomes 60 EA, and the CRC is not checked against
    // "S". The gap follows the CRC, ahead of the archive.
    options.word = 0xEA60;
    options.image_crc = 0x01020304;
    options.gap = bytes_of("gap");
    Bytes out = join_sfx(stub, bytes_of("A"), options);
    EXPECT_EQ(out, (Bytes{'S', 0x60, 0xEA, 0x04, 0x03, 0x02, 0x01, 'g', 'a', 'p', 'A'}));
}

TEST(WriteExecutable, WritesTheBytesWithMode0755) {
    test::TempDir dir;
    std::filesystem::path path = dir.path() / "x.run";
    ASSERT_TRUE(write_executable(path, bytes_of("#!/bin/sh\necho ran\n")));
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u);
    EXPECT_EQ(test::read_text(path), "#!/bin/sh\necho ran\n");
    EXPECT_EQ(test::run_process(path, {}).out, "ran\n");

    std::string error;
    EXPECT_FALSE(write_executable(dir.path() / "missing" / "x", bytes_of("x"), &error));
    EXPECT_NE(error.find("missing/x"), std::string::npos) << error;
    EXPECT_FALSE(read_file(dir.path() / "nothing", &error));
    EXPECT_NE(error.find("nothing"), std::string::npos) << error;
}

// The end of an ELF file's image: the furthest of the headers, the program header
// and section header tables, every segment and every section with file bytes.
uint64_t elf_image_size(const Bytes& file) {
    // Headers are copied out because their offsets in the byte vector need not be aligned for the
    // structs. The offsets are not bounds-checked here.
    Elf64_Ehdr eh;
    std::memcpy(&eh, file.data(), sizeof eh);
    uint64_t end = eh.e_ehsize;
    end = std::max<uint64_t>(end, eh.e_phoff + uint64_t{eh.e_phnum} * eh.e_phentsize);
    end = std::max<uint64_t>(end, eh.e_shoff + uint64_t{eh.e_shnum} * eh.e_shentsize);
    for (unsigned k = 0; k < eh.e_phnum; ++k) {
        Elf64_Phdr ph;
        std::memcpy(&ph, file.data() + eh.e_phoff + k * eh.e_phentsize, sizeof ph);
        end = std::max<uint64_t>(end, ph.p_offset + ph.p_filesz);
    }
    for (unsigned k = 0; k < eh.e_shnum; ++k) {
        Elf64_Shdr sh;
        std::memcpy(&sh, file.data() + eh.e_shoff + k * eh.e_shentsize, sizeof sh);
        // A SHT_NOBITS section such as .bss has a size but no bytes in the file, so counting it
        // could put the end too far.
        if (sh.sh_type != SHT_NOBITS) end = std::max<uint64_t>(end, sh.sh_offset + sh.sh_size);
    }
    return end;
}

// The join takes the whole stub file as the image; that holds when the stub as
// linked ends where its ELF image ends.
TEST(JoinSfx, TheBuiltStubIsExactlyItsImage) {
    const Bytes& stub = test::stub_bytes();
    // These are assertions so that a short or non-ELF64 file stops the test before its header is
    // read.
    ASSERT_GT(stub.size(), sizeof(Elf64_Ehdr));
    ASSERT_EQ(std::memcmp(stub.data(), ELFMAG, SELFMAG), 0);
    ASSERT_EQ(stub[EI_CLASS], ELFCLASS64);
    EXPECT_EQ(elf_image_size(stub), stub.size());

    Bytes out = join_sfx(stub, bytes_of("A"));
    EXPECT_EQ(le32(out, stub.size() + 2), crc32_of(stub.data(), stub.size()));
}

}  // namespace
}  // namespace qov::pack
