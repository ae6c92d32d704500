// Executable images built byte by byte for the tests of the image rules: a DOS MZ
// image whose page counts give its size, and a Windows PE image (an MZ header whose
// e_lfanew points at "PE\0\0") whose headers and sections give it. Nothing in them
// runs; only the fields the rules read are filled in, the rest is filler.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

namespace qov::test {

// Little-endian store into a byte vector, which grows as needed.
void put_le(std::vector<uint8_t>& bytes, size_t at, uint64_t value, unsigned width);

// An MZ image of `size` bytes (below 65536) whose page counts give exactly that size.
std::vector<uint8_t> mz_image(uint32_t size);

struct PeSection {
    uint32_t raw_pointer;
    uint32_t raw_size;  // 0: no file space (uninitialised data)
};

struct PeLayout {
    bool plus = false;                 // PE32+ (64-bit optional header)
    uint32_t new_header = 0x80;        // e_lfanew
    uint16_t dos_size = 0x80;          // what the MZ page counts say: the DOS stub only
    uint32_t size_of_headers = 0x400;  // file bytes the headers take, rounded
    bool optional_header = true;       // false: SizeOfOptionalHeader 0, no SizeOfHeaders
    std::vector<PeSection> sections = {{0x400, 0x200}, {0x600, 0x400}};
};

// The PE image, as long as its furthest header or section, filled with `filler`.
std::vector<uint8_t> pe_image(const PeLayout& layout, uint8_t filler = 0xCC);
// The extent the PE rule must find for the layout.
uint64_t pe_extent(const PeLayout& layout);

// Signs the PE file made from `layout` as a signing tool would, in shape only (the
// bytes sign nothing): the data directories are 16, the checksum field is set, the
// file is padded to a multiple of 8 and a certificate table of `certificate_size`
// bytes (a WIN_CERTIFICATE header and filler from `seed`) is appended, with the
// security entry pointing at it. Gives the table's offset.
uint64_t sign_pe(std::vector<uint8_t>& file, const PeLayout& layout, uint32_t certificate_size, uint8_t seed);
// Offsets of the fields signing writes, for the layout.
uint64_t pe_checksum_offset(const PeLayout& layout);
uint64_t pe_security_entry_offset(const PeLayout& layout);

}  // namespace qov::test
