// The stub check, by the extractor's own image rules.
#include "pack/stub_check.h"

#include "archive/archive_stream.h"
#include "archive/image_size.h"
#include "platform/byte_source.h"

namespace qov::pack {

namespace {
constexpr uint8_t kMzMagic[2] = {'M', 'Z'};

// N of the stub's image by the rule of its kind; 0 when it is no image of ours.
uint64_t image_size(std::span<const uint8_t> stub) {
    MemorySource source(stub.data(), stub.size());
    ArchiveStream stream(&source);
    if (const uint64_t elf = elf_image_size(stream)) return elf;
    if (const uint64_t pe = pe_image_size(stream)) return pe;
    if (stub.size() < sizeof kMzMagic || stub[0] != kMzMagic[0] || stub[1] != kMzMagic[1]) return 0;
    uint32_t dos = 0;
    return load_image_size(stream, dos) ? dos : 0;
}
}  // namespace

bool check_stub(std::span<const uint8_t> stub, std::string& error) {
    const uint64_t size = image_size(stub);
    if (size == 0) {
        error = "is not an executable image (ELF, PE or DOS MZ)";
        return false;
    }
    if (size < stub.size()) {
        error = "has " + std::to_string(stub.size() - size) +
                " bytes behind its image (a trailer, an archive?); give the bare extractor";
        return false;
    }
    if (size > stub.size()) {
        error = "is cut short: its image has " + std::to_string(size) + " bytes, the file " +
                std::to_string(stub.size());
        return false;
    }
    return true;
}

}  // namespace qov::pack
