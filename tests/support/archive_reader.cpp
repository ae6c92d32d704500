// The test-side archive reader: a cursor over the bytes, one basic header at a time.
#include "support/archive_reader.h"

#include "format/crc32.h"
#include "archive/header.h"

#include <cstring>

namespace qov::test {

namespace {

// Turns a complete archive held in memory into headers and member data, giving up at the first
// thing that breaks the layout. parse_archive makes one Cursor over the bytes and hands it to
// read_basic_header for each header, then takes the member's data straight behind it. The Cursor's
// position is what ties these steps together, so reads have to follow the layout order. A failure
// travels up as false, with its message left in the caller's error string, which the Cursor holds
// by reference.
class Cursor {
public:
    Cursor(std::span<const uint8_t> bytes, std::string& error) : bytes_(bytes), error_(error) {}

    bool take(size_t count, std::span<const uint8_t>& out) {
        // pos_ never passes the end, so this subtraction cannot wrap, while pos_ + count might. A
        // failed take leaves pos_ where it was.
        if (bytes_.size() - pos_ < count) return fail("archive ends early");
        out = bytes_.subspan(pos_, count);
        pos_ += count;
        return true;
    }
    bool word(uint16_t& value) {
        std::span<const uint8_t> b;
        if (!take(2, b)) return false;
        value = static_cast<uint16_t>(b[0] | (b[1] << 8));
        return true;
    }
    bool dword(uint32_t& value) {
        uint16_t low, high;
        // Low half first: the bytes 78 56 34 12 give 0x12345678.
        if (!word(low) || !word(high)) return false;
        value = low | (static_cast<uint32_t>(high) << 16);
        return true;
    }
    bool fail(const std::string& message) {
        // The offset is the one behind the last successful take, so a bad header id is reported
        // two bytes after the id starts.
        error_ = message + " at offset " + std::to_string(pos_);
        return false;
    }
    size_t pos() const { return pos_; }

private:
    std::span<const uint8_t> bytes_;
    size_t pos_ = 0;
    std::string& error_;
};

uint16_t le16(std::span<const uint8_t> b, size_t at) {
    return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
uint32_t le32(std::span<const uint8_t> b, size_t at) {
    return le16(b, at) | (static_cast<uint32_t>(le16(b, at + 2)) << 16);
}

// Reads up to body[27] without checking; read_basic_header compares the body with kFixedPartSize
// before calling.
pack::FixedPart decode_fixed(std::span<const uint8_t> body) {
    pack::FixedPart f;
    f.first_header_size = body[0];
    f.archiver_version = body[1];
    f.min_version = body[2];
    f.host_os = body[3];
    f.flags = body[4];
    f.method = body[5];
    f.file_type = body[6];
    f.garble_modifier = body[7];
    f.timestamp = le32(body, 8);
    f.compressed_size = le32(body, 12);
    f.original_size = le32(body, 16);
    f.file_crc = le32(body, 20);
    f.filespec_pos = le16(body, 24);
    f.file_mode = le16(body, 26);
    return f;
}

// A zero-terminated string at `at` inside the body; `at` moves behind its zero.
bool body_string(std::span<const uint8_t> body, size_t& at, std::string& out) {
    // `at` may come from the archive's own size byte and lie behind the body; without the first
    // test the length given to memchr would wrap.
    const void* zero = at < body.size() ? std::memchr(body.data() + at, 0, body.size() - at)
                                        : nullptr;
    if (!zero) return false;
    size_t end = static_cast<size_t>(static_cast<const uint8_t*>(zero) - body.data());
    out.assign(body.begin() + at, body.begin() + end);
    at = end + 1;
    return true;
}

// Reads one basic header; false with `at_end` set at the end marker.
bool read_basic_header(Cursor& in, ParsedHeader& h, bool& at_end) {
    at_end = false;
    uint16_t id;
    if (!in.word(id)) return false;
    if (id != kHeaderId) return in.fail("bad header id");
    if (!in.word(h.header_size)) return false;
    // The end marker returns false without setting an error, so callers must look at at_end before
    // they treat false as a failure.
    if (h.header_size == 0) {
        at_end = true;
        return false;
    }
    if (h.header_size > kMaxHeaderSize) return in.fail("header too large");
    std::span<const uint8_t> body;
    uint32_t stored_crc;
    if (!in.take(h.header_size, body) || !in.dword(stored_crc)) return false;
    if (crc32_of(body.data(), body.size()) != stored_crc) return in.fail("body CRC mismatch");
    if (body.size() < kFixedPartSize) return in.fail("body shorter than the fixed part");
    h.fixed = decode_fixed(body);
    // The name starts where the header itself says its first part ends, so a longer first part is
    // skipped.
    size_t at = h.fixed.first_header_size;
    if (!body_string(body, at, h.name) || !body_string(body, at, h.comment))
        return in.fail("name or comment not terminated inside the body");
    if (at != body.size()) return in.fail("bytes behind the comment");
    // Each extended header is a size, its block and a CRC; a size of zero ends the list and has no
    // CRC behind it.
    for (;;) {
        uint16_t size;
        if (!in.word(size)) return false;
        if (size == 0) break;
        std::span<const uint8_t> block;
        uint32_t crc;
        if (!in.take(size, block) || !in.dword(crc)) return false;
        if (crc32_of(block.data(), block.size()) != crc)
            return in.fail("extended header CRC mismatch");
        h.extended_headers.emplace_back(block.begin(), block.end());
    }
    return true;
}

}  // namespace

std::optional<ParsedArchive> parse_archive(std::span<const uint8_t> bytes, std::string& error) {
    Cursor in(bytes, error);
    ParsedArchive archive;
    bool at_end;
    if (!read_basic_header(in, archive.main, at_end)) {
        // read_basic_header left the error string alone here, so the message has to be set before
        // returning.
        if (at_end) in.fail("end marker in place of the main header");
        return std::nullopt;
    }
    for (;;) {
        // A fresh header for each pass, because extended blocks are appended to what the header
        // already holds.
        ParsedHeader member;
        if (!read_basic_header(in, member, at_end)) {
            if (!at_end) return std::nullopt;
            break;
        }
        std::span<const uint8_t> data;
        if (!in.take(member.fixed.compressed_size, data)) return std::nullopt;
        member.data.assign(data.begin(), data.end());
        archive.members.push_back(std::move(member));
    }
    archive.end_offset = in.pos();
    if (archive.end_offset != bytes.size()) {
        in.fail("bytes behind the end marker");
        return std::nullopt;
    }
    return archive;
}

}  // namespace qov::test
