// A small, strict archive reader for tests: parses the bytes that the writer and
// the packer produce back into headers and member data, independent of the
// extractor's own reader. Any deviation from the layout is an error.
#pragma once
#include "pack/archive_writer.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qov::test {

struct ParsedHeader {
    pack::FixedPart fixed;
    uint16_t header_size = 0;
    std::string name;
    std::string comment;
    std::vector<pack::Bytes> extended_headers;
    pack::Bytes data;  // member data (compressed_size bytes); empty for the main header
};

struct ParsedArchive {
    ParsedHeader main;
    std::vector<ParsedHeader> members;
    size_t end_offset = 0;  // offset just behind the end marker
};

// Parses an archive that starts at `bytes[0]` and must end with the end marker.
// Checks ids, sizes, body and extended-header CRCs and string terminators.
std::optional<ParsedArchive> parse_archive(std::span<const uint8_t> bytes, std::string& error);

}  // namespace qov::test
