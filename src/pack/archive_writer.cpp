// The archive writer: basic headers laid out field by field, members and the end
// marker appended in order.
#include "pack/archive_writer.h"

#include "format/crc32.h"
#include "format/archive_layout.h"
#include "format/dos_time.h"
#include "pack/little_endian.h"

#include <algorithm>

namespace qov::pack {

namespace {

// Id, size, body CRC and the closing 0 of the extended headers.

void put_byte(Bytes& out, uint8_t value) { out.push_back(value); }

void put_bytes(Bytes& out, std::span<const uint8_t> bytes) {
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void put_text(Bytes& out, std::string_view text, bool terminated) {
    out.insert(out.end(), text.begin(), text.end());
    if (terminated) out.push_back(0);
}

// The fields at body offsets 0..27, then filler up to first_header_size.
void put_fixed_part(Bytes& out, const FixedPart& f) {
    // The order of these calls is the stored layout: eight single bytes, four 32-bit fields and
    // two 16-bit fields make 28 bytes. The filler loop at the end compares with the whole size of
    // `out`, so `out` has to be empty on entry, as it is in header_body. A first_header_size of 30
    // adds two filler bytes; one of 28 or less adds none, and the 28 bytes stay.
    put_byte(out, f.first_header_size);
    put_byte(out, f.archiver_version);
    put_byte(out, f.min_version);
    put_byte(out, f.host_os);
    put_byte(out, f.flags);
    put_byte(out, f.method);
    put_byte(out, f.file_type);
    put_byte(out, f.garble_modifier);
    put_dword(out, f.timestamp);
    put_dword(out, f.compressed_size);
    put_dword(out, f.original_size);
    put_dword(out, f.file_crc);
    put_word(out, f.filespec_pos);
    put_word(out, f.file_mode);
    while (out.size() < f.first_header_size) put_byte(out, kFixedPartFiller);
}

void put_extended_headers(Bytes& out, const std::vector<Bytes>& blocks, const std::vector<size_t>& damaged) {
    for (size_t k = 0; k < blocks.size(); ++k) {
        const Bytes& block = blocks[k];
        // The size field has 16 bits and a size of 0 closes the list, so a block has to hold 1 to
        // 65535 bytes.
        put_word(out, static_cast<uint16_t>(block.size()));
        put_bytes(out, block);
        const bool wrong = std::find(damaged.begin(), damaged.end(), k) != damaged.end();
        // Flipping the lowest bit makes the stored value differ from the real CRC-32 whatever that
        // is; the size and the block's bytes stay as given.
        put_dword(out, crc32_of(block.data(), block.size()) ^ (wrong ? 1u : 0u));
    }
    // Written even when there are no blocks, so every basic header ends its list the same way.
    put_word(out, 0);
}

bool has_slash(std::string_view name) { return name.find('/') != std::string_view::npos; }

// Index just behind the last path separator or drive colon; 0 when there is none.
uint16_t file_name_offset(std::string_view name) {
    size_t last = name.find_last_of("/\\:");
    // For "DIR/A.TXT" the last separator is at 3, so the result is 4; a name ending in a separator
    // gives its own length.
    return last == std::string_view::npos ? 0 : static_cast<uint16_t>(last + 1);
}

Bytes to_bytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

}  // namespace

uint32_t dos_timestamp(int year, int month, int day, int hour, int minute, int second) {
    return pack_dos_time({year, month, day, hour, minute, second});
}

Bytes header_body(const HeaderParts& parts) {
    // A raw body goes out as it is, so the other body faults (missing zero bytes, tail) have no
    // effect with it; the size and CRC overrides in basic_header still do.
    if (parts.faults.raw_body) return *parts.faults.raw_body;
    Bytes body;
    put_fixed_part(body, parts.fixed);
    put_text(body, parts.name, !parts.faults.name_unterminated);
    put_text(body, parts.comment, !parts.faults.comment_unterminated);
    put_bytes(body, parts.faults.body_tail);
    return body;
}

Bytes basic_header(const HeaderParts& parts) {
    Bytes body = header_body(parts);
    Bytes out;
    out.reserve(kBasicHeaderOverhead + body.size());
    put_byte(out, kHeaderIdLow);
    put_byte(out, kHeaderIdHigh);
    // An override changes just the stored number: the body is still written whole, and the CRC-32
    // below is taken over its real bytes. Without one, the size counts the body alone, not the id,
    // the size field or the CRC.
    put_word(out, parts.faults.header_size.value_or(static_cast<uint16_t>(body.size())));
    put_bytes(out, body);
    put_dword(out, parts.faults.body_crc.value_or(crc32_of(body.data(), body.size())));
    put_extended_headers(out, parts.extended_headers, parts.faults.damaged_extended);
    return out;
}

Bytes unix_record_block(const UnixRecord& record) {
    // encode_unix_record may write up to the maximum size, so the block starts that long and is
    // then cut to the length it reports.
    Bytes block(kUnixRecordMaxSize);
    block.resize(encode_unix_record(record, block.data()));
    return block;
}

MemberSpec file_member(std::string name, std::string_view content) {
    MemberSpec spec;
    spec.name = std::move(name);
    spec.data = to_bytes(content);
    return spec;
}

MemberSpec directory_member(std::string name) {
    MemberSpec spec;
    spec.name = std::move(name);
    spec.file_type = static_cast<uint8_t>(kTypeDirectory);
    spec.file_mode = kAttrDirectory;
    return spec;
}

// The parts that main headers and file headers take from their specs alike.
template <typename Spec>
HeaderParts common_parts(const Spec& spec) {
    // Works for both specs because they name these members alike. What isn't set here keeps the
    // FixedPart defaults until the caller fills it in; a main header, for instance, keeps 0 for
    // both sizes.
    HeaderParts parts;
    FixedPart& f = parts.fixed;
    f.first_header_size = spec.first_header_size.value_or(kFirstHeaderSize);
    f.archiver_version = spec.archiver_version;
    f.min_version = spec.min_version;
    f.host_os = spec.host_os;
    f.file_type = spec.file_type;
    f.timestamp = spec.timestamp;
    parts.name = spec.name;
    parts.comment = spec.comment;
    parts.extended_headers = spec.extended_headers;
    parts.faults = spec.faults;
    return parts;
}

HeaderParts main_header_parts(const MainSpec& spec) {
    HeaderParts parts = common_parts(spec);
    parts.fixed.flags = spec.flags;
    // A main header has no data to take a CRC-32 of, so the field is stored just as the spec gives
    // it.
    parts.fixed.file_crc = spec.file_crc;
    return parts;
}

HeaderParts member_header_parts(const MemberSpec& spec) {
    // Two byte strings feed the header: `data` gives the compressed size, `original` the original
    // size and the CRC-32. With 40 bytes of data and an original of 100, the header says 40 and
    // 100, and the CRC-32 covers the 100. A caller that sets a method other than stored therefore
    // has to supply `original` or override both fields.
    const Bytes& original = spec.original ? *spec.original : spec.data;
    HeaderParts parts = common_parts(spec);
    FixedPart& f = parts.fixed;
    // The flag is derived only when the spec leaves `flags` unset; a value given by the caller,
    // even 0, is stored without looking at the name.
    f.flags = spec.flags.value_or(has_slash(spec.name) ? kFlagSlashPaths : 0);
    f.method = spec.method;
    f.garble_modifier = spec.garble_modifier;
    f.compressed_size = spec.compressed_size.value_or(static_cast<uint32_t>(spec.data.size()));
    f.original_size = spec.original_size.value_or(static_cast<uint32_t>(original.size()));
    f.file_crc = spec.file_crc.value_or(crc32_of(original.data(), original.size()));
    f.filespec_pos = spec.filespec_pos.value_or(file_name_offset(spec.name));
    f.file_mode = spec.file_mode;
    return parts;
}

ArchiveBuilder& ArchiveBuilder::main(const MainSpec& spec) {
    put_bytes(bytes_, basic_header(main_header_parts(spec)));
    return *this;
}

ArchiveBuilder& ArchiveBuilder::member(const MemberSpec& spec) {
    put_bytes(bytes_, basic_header(member_header_parts(spec)));
    // All of `data` is appended, even when compressed_size is overridden, so the next piece starts
    // behind the real bytes and not where the header says.
    put_bytes(bytes_, spec.data);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::end() {
    // Nothing here checks the order: pieces appended after the marker, or a second marker, are
    // taken as they come.
    put_bytes(bytes_, kEndMarker);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::raw(std::span<const uint8_t> bytes) {
    put_bytes(bytes_, bytes);
    return *this;
}

ArchiveBuilder& ArchiveBuilder::raw(std::string_view bytes) {
    // The view's length decides how much is copied, so zero bytes inside it are kept and none is
    // added behind.
    put_text(bytes_, bytes, false);
    return *this;
}

}  // namespace qov::pack
