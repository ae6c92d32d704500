// The header walk on arbitrary bytes: the archive is searched for as in a file whose
// image check is switched off, by the self-extractor's rules or the reader's (any file:
// bare, ELF, PE or MZ), then every header is read and every member's data
// stepped over, as the listing does, until the end marker, a bad header or the end of
// the file. Unix records are read on the way and must hold together when given.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "archive/header.h"
#include "platform/byte_source.h"

namespace {
constexpr int kMaxHeaders = 5000;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qov::MemorySource source(data, size);
    auto reader = std::make_unique<qov::ArchiveReader>();
    reader->stream.attach(&source);
    reader->long_names = size % 2 == 0;
    qov::LocateRules rules;
    rules.check_image = false;
    rules.any_file = (size >> 1) % 2 == 0;
    if (!qov::ok(reader->locate(rules))) return 0;
    bool at_end = false;
    if (!qov::ok(reader->read_header(true, at_end)) || at_end) return 0;
    for (int k = 0; k < kMaxHeaders; ++k) {
        if (!qov::ok(reader->read_header(false, at_end)) || at_end) return 0;
        const qov::ArchiveHeader& h = reader->header;
        // What the reader gives must hold together, whatever the bytes were.
        if (h.file_name < h.name || h.file_name > h.name + sizeof h.name) __builtin_trap();
        // A Unix record is given only when it holds together and fits the header.
        if (h.has_unix_record()) {
            const qov::UnixRecord& r = h.unix_record;
            if ((r.mode & ~qov::kUnixPermissionMask) != 0 || r.nanoseconds >= qov::kNanosecondsPerSecond ||
                (r.type == qov::UnixType::kDirectory) != (h.file_type == qov::kTypeDirectory))
                __builtin_trap();
        }
        reader->stream.skip(h.compressed_size);
    }
    return 0;
}
