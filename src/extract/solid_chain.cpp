// The solid chain's account across members, and the catch-up that decodes members
// passed over into the window before a chained member that needs them. On entry to
// every member's handling the header stands read and the stream at its data.
#include "extract/extract.h"

namespace qov {

bool Extractor::is_chained() const {
    const ArchiveHeader& h = archive_.header;
    return h.has_unix_record() && h.unix_record.chained() && h.file_type != kTypeDirectory;
}

// A member that is not chained begins a chain of its own (a directory, which has no
// data, begins an empty one).
void Extractor::begin_chain_member() {
    chain_.decoded = archive_.header.file_type == kTypeDirectory;
    if (is_chained()) return;
    chain_.intact = true;
    chain_.behind = false;
}

void Extractor::end_chain_member() {
    if (chain_.decoded) {
        if (archive_.header.file_type != kTypeDirectory) chain_.intact = chain_.intact && crc_ok_;
    } else if (chain_.intact && !chain_.behind) {
        chain_.behind = true;
        chain_.behind_at = archive_.header_at;
    }
}

void Extractor::pass_over_member() {
    begin_chain_member();
    archive_.stream.skip(archive_.header.compressed_size);
    end_chain_member();
}

// Before a member's data pass: a chained member needs the window its chain left.
// `ready` false when the chain was broken: the member is skipped and counted.
Status Extractor::chain_ready(bool& ready) {
    ready = true;
    if (!is_chained()) return Status::kOk;
    if (chain_.behind) {
        const Status s = catch_up();
        if (!ok(s)) return s;
    }
    if (chain_.intact) return Status::kOk;
    ready = false;
    dialogue_.print("An earlier member of its chain failed, ");
    skip_member();
    count_error();
    return Status::kOk;
}

// Decodes the members passed over since the chain fell behind, up to the current
// one, then reads the current header again.
Status Extractor::catch_up() {
    const uint64_t here = archive_.header_at;
    chain_.behind = false;
    archive_.stream.seek(chain_.behind_at);
    while (chain_.intact && archive_.stream.tell() < here) {
        bool at_end;
        Status s = archive_.read_header(false, at_end);
        if (!ok(s)) return s;
        if (at_end) break;
        const uint64_t next = archive_.stream.tell() + archive_.header.compressed_size;
        s = decode_quietly();
        if (!ok(s)) return s;
        archive_.stream.seek(next);
    }
    archive_.stream.seek(here);
    bool at_end;
    return archive_.read_header(false, at_end);
}

}  // namespace qov
