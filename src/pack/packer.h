// The packer: turns the walked inputs into a QOV archive of stored members, and
// checks the limits an extractor holds headers to (body size, name and comment
// lengths, 32-bit member sizes).
#pragma once
#include "pack/archive_writer.h"
#include "pack/tree.h"

#include <string>

namespace qov::pack {

// Limits of one basic header as an extractor reads it.
constexpr size_t kMaxNameLength = 511;
constexpr size_t kMaxCommentLength = 2047;

struct PackRequest {
    std::string archive_name;  // stored in the main header
    std::string comment;       // the archive comment
    const InputTree* inputs = nullptr;
};

// Reads every input file and lays out the archive: main header (dated with the
// newest input), one stored member per entry, end marker. False, with a reason in
// `error`, when a file can't be read or a header would break a limit.
bool pack_archive(const PackRequest& request, Bytes& archive, std::string& error);

}  // namespace qov::pack
