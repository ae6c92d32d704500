// The data path of one member, shared by testing and extraction: refusal, the data pass
// (stored copy or decoder) with its CRC verdict, and the output sink through which
// every member byte reaches the CRC-32 and the target file.
#include "decode/member_input.h"
#include "extract/extract.h"
#include "extract/shown_name.h"
#include "format/names.h"

namespace qov {

namespace {
constexpr uint8_t kLow7Bits = 0x7F;
constexpr size_t kTextChunk = 4096;
}  // namespace

// Adds the bytes to the running CRC-32 and writes them to the target, if any. Text
// from another system loses bit 7 on the way; where the system ends a text file's
// lines in CR LF, each line feed of a text member goes out as that pair (the CRC-32
// is of the bytes as stored). A quiet sink (a member decoded only into the window)
// takes the CRC-32 alone and shows no progress.
class Extractor::MemberSink final : public OutputSink {
public:
    MemberSink(Extractor& x, uint32_t total, bool quiet = false) : x_(x), total_(total), quiet_(quiet) {}
    Crc32 crc;

    Status write(const uint8_t* data, size_t length) override {
        Status s = x_.dialogue_.poll_break();
        if (!ok(s)) return s;
        if (quiet_) {
            crc.update(data, length);
            return Status::kOk;
        }
        s = x_.note_held_write();
        if (!ok(s)) return s;
        crc.update(data, length);
        if (x_.link_capture_) x_.link_capture_->take(data, length);
        if (x_.output_handle_ < 0) return Status::kOk;
        const ArchiveHeader& h = x_.archive_.header;
        if (h.file_type == kTypeText) {
            const bool strip = h.host_os != kHostMsDos;
            const bool crlf = x_.fs_.system().text_lines_end_in_crlf();
            if (strip || crlf) return write_text(data, length, strip, crlf);
        }
        return put(data, length);
    }

    Status progress(uint32_t produced, uint32_t data_remaining) override {
        return quiet_ ? Status::kOk : x_.dialogue_.progress(produced, total_, data_remaining);
    }

private:
    // The bytes to the target, counted for the marks of a held file.
    Status put(const uint8_t* data, size_t length) {
        if (!x_.fs_.system().write(x_.output_handle_, data, length)) return Status::kWriteFailed;
        x_.held_bytes_ += length;
        return Status::kOk;
    }

    Status write_text(const uint8_t* data, size_t length, bool strip, bool crlf) {
        uint8_t chunk[kTextChunk];
        size_t n = 0;
        for (size_t k = 0; k < length; ++k) {
            const uint8_t b = strip ? data[k] & kLow7Bits : data[k];
            if (crlf && b == '\n') chunk[n++] = '\r';
            chunk[n++] = b;
            if (n + 2 > kTextChunk) {
                const Status s = put(chunk, n);
                if (!ok(s)) return s;
                n = 0;
            }
        }
        return n > 0 ? put(chunk, n) : Status::kOk;
    }

    Extractor& x_;
    uint32_t total_;
    bool quiet_;
};

void Extractor::tell_skipped(const char* name) { dialogue_.print("Skipped %s\n", ShownName(name).text()); }

void Extractor::skip_member() {
    tell_skipped(archive_.header.name);
    archive_.stream.skip(archive_.header.compressed_size);
}

bool Extractor::refuse_member() {
    const ArchiveHeader& h = archive_.header;
    if (h.garbled && !rules.unscramble) {
        dialogue_.print("File is encrypted, ");
        skip_member();
        return true;
    }
    if (h.host_os == kHostWin95 && !fs_.long_names && !rules.allow_win95_names) {
        dialogue_.print("Requires WIN95 DOS support or -j option, ");
        skip_member();
        return true;
    }
    return false;
}

Status Extractor::test_member(bool& tested) {
    begin_chain_member();
    const Status s = test_one(tested);
    end_chain_member();
    return s;
}

Status Extractor::test_one(bool& tested) {
    tested = false;
    if (refuse_member()) return Status::kOk;
    bool ready;
    const Status s = chain_ready(ready);
    if (!ok(s) || !ready) return s;
    output_handle_ = -1;
    dialogue_.print("Testing %s, ", ShownName(archive_.header.name).text());
    note_damaged_record(", ");
    tested = true;
    return process_member_data();
}

// The stored copy goes through the window, which keeps its bytes as a decoded
// member's would.
Status Extractor::copy_stored(MemberSink& sink, uint32_t& remaining) {
    const ArchiveHeader& h = archive_.header;
    Garble garble;
    garble.start(h.garbled, rules.password, h.garble_modifier);
    uint32_t done = 0;
    Status s = sink.progress(0, remaining);
    while (ok(s) && remaining > 0) {
        const size_t n = remaining < kWindowSize ? remaining : kWindowSize;
        if (archive_.stream.read(decoder_.window, n) != n) return Status::kOutOfData;
        if (garble.on()) garble.apply(decoder_.window, n);
        s = sink.write(decoder_.window, n);
        if (!ok(s)) return s;
        remaining -= static_cast<uint32_t>(n);
        done += static_cast<uint32_t>(n);
        s = sink.progress(done, remaining);
    }
    return s;
}

// The member's data through the window into the sink: the stored copy or the decoder.
Status Extractor::pass_data(MemberSink& sink, MemberInput& input) {
    const ArchiveHeader& h = archive_.header;
    if (h.method == kMethodStored) return copy_stored(sink, input.remaining);
    input.garble.start(h.garbled, rules.password, h.garble_modifier);
    return decoder_.decode(input, h.original_size, sink);
}

// A member of a chain decoded only into the window (solid_chain.cpp) and checked: one
// that can't be decoded or comes out wrong ends the chain.
Status Extractor::decode_quietly() {
    const ArchiveHeader& h = archive_.header;
    if (h.file_type == kTypeDirectory) return Status::kOk;
    if (h.garbled && !rules.unscramble) {
        chain_.intact = false;
        return Status::kOk;
    }
    MemberSink sink(*this, h.original_size, true);
    MemberInput input{&archive_.stream, h.compressed_size, {}};
    const Status s = pass_data(sink, input);
    chain_.intact = ok(s) && sink.crc.result() == h.file_crc;
    return s == Status::kBadData ? Status::kOk : s;
}

Status Extractor::process_member_data() {
    const ArchiveHeader& h = archive_.header;
    MemberSink sink(*this, h.original_size);
    if (rules.long_messages) dialogue_.print("%10ld bytes, ", static_cast<long>(static_cast<int32_t>(h.original_size)));
    if (h.file_type != kTypeDirectory) {
        chain_.decoded = true;
        MemberInput input{&archive_.stream, h.compressed_size, {}};
        Status s = pass_data(sink, input);
        if (!ok(s)) return s;
        // Whatever the decoder left unread of the member is passed over, so that the
        // next header is read where it stands.
        archive_.stream.skip(input.remaining);
        s = hold_verdict();  // an empty file has had no write
        if (!ok(s)) return s;
        s = sink.progress(h.original_size, 0);
        if (!ok(s)) return s;
    } else {
        // A directory has no data; whatever its header claims is passed over, as after
        // every other member, so that every command walks the same members.
        archive_.stream.skip(h.compressed_size);
    }
    crc_ok_ = sink.crc.result() == h.file_crc;
    if (crc_ok_) {
        dialogue_.print("OK   \n");
    } else {
        dialogue_.print("Data error!\n");
        count_error();
    }
    return Status::kOk;
}

}  // namespace qov
