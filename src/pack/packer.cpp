// The packer: headers and member data written into the output file. A member whose
// bytes are all in hand (one segment, or a file that reports no size) is written
// with its final header; a larger one gets its header again once its sizes are known.
#include "pack/packer.h"

#include "format/crc32.h"
#include "format/archive_layout.h"
#include "format/unix_record.h"
#include "pack/archive_writer.h"
#include "pack/chain_queue.h"
#include "pack/encode/block_writer.h"
#include "pack/encode/compressor.h"
#include "pack/encode/match_finder.h"
#include "pack/file_reader.h"
#include "pack/segment_queue.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "platform/pack_files.h"

namespace qov::pack {

static_assert(kBestLevel == kMaxLevel, "--best is the compressor's highest level");

namespace {

// Stored data and CRC-32 go in pieces of this size, so that progress can be told.
constexpr size_t kPieceSize = size_t{1} << 20;
// A member of 4294967295 bytes, the largest the format holds, is stored without an
// attempt at compressing it: it is read once, straight through, and the size of its
// data is never in question.
constexpr uint64_t kLargestCompressible = 0xFFFFFFFEull;
// A regular file that reports no size (those the kernel makes up as they are read,
// under /proc) is read whole when its member is written; such files are small, and
// one that holds more than this is an error.
constexpr size_t kUnsizedFileLimit = size_t{16} << 20;

// Whether the entry's member is compressed by the segment queue: a file that reports
// a size the compressor takes, at a level that compresses.
bool through_queue(const InputEntry& entry, const PackSettings& settings) {
    return settings.level != kStoreLevel && !entry.is_directory && !entry.is_link && entry.size > 0 &&
           entry.size <= kLargestCompressible;
}

// Whether the entry may be a member of a solid chain: a file of one segment, not
// garbled. Directories, links, empty and larger files end a chain.
bool chainable(const InputEntry& entry, const PackSettings& settings) {
    return settings.solid && settings.password.empty() && through_queue(entry, settings) &&
           entry.size <= kSegmentBytes;
}

// The entries by chain: runs of chainable entries, cut where a chain would hold more
// than kChainBytes. `in_chain` tells, by entry, whether it is compressed in a chain.
std::vector<std::vector<MemberSource>> plan_chains(const InputTree& inputs, const PackSettings& settings,
                                                   std::vector<char>& in_chain) {
    std::vector<std::vector<MemberSource>> chains;
    in_chain.assign(inputs.entries.size(), 0);
    bool open = false;
    uint64_t bytes = 0;
    for (size_t k = 0; k < inputs.entries.size(); ++k) {
        const InputEntry& entry = inputs.entries[k];
        if (!chainable(entry, settings)) {
            open = false;
            continue;
        }
        if (!open || bytes + entry.size > kChainBytes) {
            chains.emplace_back();
            bytes = 0;
            open = true;
        }
        chains.back().push_back({entry.source, entry.size});
        bytes += entry.size;
        in_chain[k] = 1;
    }
    return chains;
}

bool check_text(const std::string& text, size_t max_length, const std::string& what, std::string& error) {
    if (text.find('\0') != std::string::npos) {
        error = what + " holds a zero byte";
        return false;
    }
    if (text.size() > max_length) {
        error = what + " is longer than " + std::to_string(max_length) + " bytes";
        return false;
    }
    return true;
}

MainSpec main_spec(const InputTree& inputs, const PackSettings& settings) {
    MainSpec main;
    main.name = settings.archive_name;
    main.comment = settings.comment;
    for (const InputEntry& entry : inputs.entries) main.timestamp = std::max(main.timestamp, entry.timestamp);
    return main;
}

// The member's Unix record: its type, permission bits and exact time, and whether it
// is chained.
Bytes unix_record_of(const InputEntry& entry, bool chained) {
    const UnixType type = entry.is_link        ? UnixType::kSymbolicLink
                          : entry.is_directory ? UnixType::kDirectory
                                               : UnixType::kRegular;
    return unix_record_block({type, entry.unix_mode, entry.mtime_seconds, entry.mtime_nanoseconds,
                              static_cast<uint8_t>(chained ? kUnixChained : 0)});
}

// The header of a member of `original_size` bytes whose data is `data_size` bytes,
// `method` and `crc` as given.
MemberSpec member_spec(const InputEntry& entry, const PackSettings& settings, uint64_t original_size,
                       uint64_t data_size, uint8_t method, uint32_t crc, bool chained) {
    MemberSpec spec = entry.is_directory ? directory_member(entry.stored_path) : MemberSpec{};
    spec.name = entry.stored_path;
    spec.method = method;
    spec.timestamp = entry.timestamp;
    spec.file_mode = entry.file_mode;
    spec.compressed_size = static_cast<uint32_t>(data_size);
    spec.original_size = static_cast<uint32_t>(original_size);
    spec.file_crc = crc;
    const bool garbled = !settings.password.empty() && !entry.is_directory;
    spec.flags = static_cast<uint8_t>((entry.stored_path.find('/') != std::string::npos ? kFlagSlashPaths : 0) |
                                      (garbled ? kFlagGarbled : 0));
    if (garbled) spec.garble_modifier = garble_modifier_for(entry.stored_path);
    spec.extended_headers.push_back(unix_record_of(entry, chained));
    return spec;
}

class ArchiveOutput {
public:
    ArchiveOutput(std::FILE* out, std::string& error) : out_(out), error_(error) {}

    bool write(std::span<const uint8_t> bytes) {
        if (bytes.empty()) return true;
        if (std::fwrite(bytes.data(), 1, bytes.size(), out_) == bytes.size()) return true;
        return fail("cannot write the output");
    }
    bool tell(int64_t& at) {
        at = stream_tell(out_);
        return at >= 0 || fail("cannot tell the output's position");
    }
    bool seek(int64_t at) { return stream_seek(out_, at) || fail("cannot seek in the output"); }
    // Cuts the file off at `at` (after a longer attempt was replaced by a shorter one).
    bool truncate(int64_t at) {
        if (std::fflush(out_) != 0) return fail("cannot write the output");
        return stream_truncate(out_, at) || fail("cannot shorten the output");
    }
    bool fail(const std::string& what) {
        error_ = what + ": " + std::strerror(errno);
        return false;
    }

private:
    std::FILE* out_;
    std::string& error_;
};

class MemberWriter {
public:
    MemberWriter(ArchiveOutput& out, const InputTree& inputs, const PackSettings& settings,
                 const PackEvents& events, SegmentQueue* queue, ChainQueue* chains, std::string& error)
        : out_(out), settings_(settings), events_(events), queue_(queue), chains_(chains), error_(error) {
        for (const InputEntry& entry : inputs.entries) total_ += entry.size;
    }

    bool write(const InputEntry& entry, bool in_chain) {
        if (in_chain) return write_chained(entry);
        int64_t header_at;
        if (!out_.tell(header_at)) return false;
        if (entry.is_directory)
            return write_header(entry, 0, 0, kMethodStored, 0) && report(entry, 0, 0, kMethodStored);
        if (entry.is_link) return write_link(entry);
        if (entry.size == 0) return write_unsized(entry);
        const bool queued = queue_ && through_queue(entry, settings_);
        if (queued && SegmentQueue::segments_of(entry.size) == 1) return write_whole(entry);

        // The header goes first with its sizes and CRC open; it is written again below.
        if (!write_header(entry, 0, 0, kMethodStored, 0)) return false;
        int64_t data_at;
        if (!out_.tell(data_at)) return false;

        uint64_t data_size = 0;
        uint8_t method = kMethodStored;
        uint32_t crc = 0;
        if (queued) {
            bool failed = false;
            if (compress_member(entry, data_size, crc, failed)) method = kMethodCompressed;
            if (failed) return false;
        }
        if (method == kMethodStored) {
            if (!out_.seek(data_at) || !write_stored(entry, crc) || !out_.truncate(data_at + int64_t(entry.size)))
                return false;
            data_size = entry.size;
        }
        int64_t end_at;
        return out_.tell(end_at) && out_.seek(header_at) &&
               write_header(entry, entry.size, data_size, method, crc) && out_.seek(end_at) &&
               report(entry, entry.size, data_size, method);
    }

private:
    bool write_header(const InputEntry& entry, uint64_t original_size, uint64_t data_size, uint8_t method,
                      uint32_t crc, bool chained = false) {
        return out_.write(basic_header(
            member_header_parts(member_spec(entry, settings_, original_size, data_size, method, crc, chained))));
    }

    // A member of a solid chain, its data made by the chain queue (never garbled).
    bool write_chained(const InputEntry& entry) {
        const ChainMemberResult result = chains_->take();
        if (!result.error.empty()) {
            error_ = result.error;
            return false;
        }
        const uint8_t method = result.compressed ? kMethodCompressed : kMethodStored;
        if (!write_header(entry, result.original_size, result.data.size(), method, result.crc, result.chained) ||
            !out_.write(result.data))
            return false;
        progress(entry, entry.size);
        return report(entry, result.original_size, result.data.size(), method);
    }

    // A link's data is its target text, always stored.
    bool write_link(const InputEntry& entry) {
        Bytes target(entry.link_target.begin(), entry.link_target.end());
        const uint32_t crc = crc32_of(target.data(), target.size());
        size_t cursor = 0;
        if (!settings_.password.empty())
            garble(target, settings_.password, garble_modifier_for(entry.stored_path), cursor);
        return write_header(entry, target.size(), target.size(), kMethodStored, crc) && out_.write(target) &&
               report(entry, target.size(), target.size(), kMethodStored);
    }

    // A member whose bytes are all in hand: `data` compressed from them (empty when
    // they were not compressed), or, when that is no smaller, the bytes as they are;
    // its header with its final sizes written first.
    bool write_in_hand(const InputEntry& entry, std::span<const uint8_t> input, std::vector<uint8_t> data) {
        const uint32_t crc = ~crc32_extend(~0u, input.data(), input.size());
        const uint8_t method = !data.empty() && data.size() < input.size() ? kMethodCompressed : kMethodStored;
        if (method == kMethodStored) data.assign(input.begin(), input.end());
        if (!settings_.password.empty() && !data.empty())
            garble(data, settings_.password, garble_modifier_for(entry.stored_path));
        if (!write_header(entry, input.size(), data.size(), method, crc) || !out_.write(data)) return false;
        progress(entry, entry.size);
        return report(entry, input.size(), data.size(), method);
    }

    // A member of one segment, compressed by the queue.
    bool write_whole(const InputEntry& entry) {
        ++next_member_;
        SegmentResult result = queue_->take();
        if (!result.error.empty()) {
            error_ = result.error;
            return false;
        }
        return write_in_hand(entry, result.input(), stream_of_one(std::move(result.bits)));
    }

    // A file that reported no size when the tree was walked: read to its end now, the
    // member being what was read, and compressed here segment by segment as the queue
    // would have done, so the output is the same at any thread count.
    bool write_unsized(const InputEntry& entry) {
        FileReader file;
        std::vector<uint8_t> bytes;
        if (!file.open(entry.source, 0, error_) || !file.read_all(kUnsizedFileLimit, bytes, error_) ||
            !file.finish(error_))
            return false;
        std::vector<uint8_t> data;
        if (settings_.level != kStoreLevel && !bytes.empty())
            data = compress(bytes.data(), bytes.size(), {settings_.level, kMaxBlockSymbols});
        return write_in_hand(entry, bytes, std::move(data));
    }

    // Writes the member's compressed segments as they come from the queue, and takes
    // the CRC-32 of the bytes they were made of; true when the result is smaller than
    // the file. Once it is not, the member's other segments are dropped. `failed`
    // tells an error.
    bool compress_member(const InputEntry& entry, uint64_t& written, uint32_t& crc, bool& failed) {
        const size_t member = next_member_++;
        const size_t segments = SegmentQueue::segments_of(entry.size);
        SegmentJoiner joiner;
        size_t cursor = 0;
        uint32_t reg = ~0u;
        uint64_t done = 0;
        bool gains = true;
        auto emit = [&](std::vector<uint8_t> piece) {
            if (!settings_.password.empty())
                garble(piece, settings_.password, garble_modifier_for(entry.stored_path), cursor);
            written += piece.size();
            if (written >= entry.size) return false;  // no gain: the member is stored
            failed = !out_.write(piece);
            return !failed;
        };
        for (size_t k = 0; k < segments; ++k) {
            SegmentResult result = queue_->take();
            if (!gains) continue;
            if (!result.error.empty()) {
                error_ = result.error;
                failed = true;
                return false;
            }
            reg = crc32_extend(reg, result.input().data(), result.input().size());
            done += result.input().size();
            gains = emit(joiner.append(std::move(result.bits))) && (k + 1 < segments || emit(joiner.finish()));
            if (failed) return false;
            if (!gains) queue_->drop(member);
            progress(entry, done);
        }
        crc = ~reg;
        return gains;
    }

    // Writes the file's bytes as they are, and takes their CRC-32 (of the same read).
    bool write_stored(const InputEntry& entry, uint32_t& crc) {
        FileReader file;
        if (!file.open(entry.source, entry.size, error_)) return false;
        size_t cursor = 0;
        uint32_t reg = ~0u;
        std::vector<uint8_t> piece;
        for (uint64_t at = 0; at < entry.size; at += kPieceSize) {
            if (!file.read(at, static_cast<size_t>(std::min<uint64_t>(kPieceSize, entry.size - at)), piece, error_))
                return false;
            reg = crc32_extend(reg, piece.data(), piece.size());
            if (!settings_.password.empty())
                garble(piece, settings_.password, garble_modifier_for(entry.stored_path), cursor);
            if (!out_.write(piece)) return false;
            progress(entry, at + piece.size());
        }
        crc = ~reg;
        return file.finish(error_);
    }

    void progress(const InputEntry& entry, uint64_t done_in_member) {
        if (events_.progress) events_.progress(done_ + done_in_member, total_, entry.stored_path);
    }

    bool report(const InputEntry& entry, uint64_t original_size, uint64_t data_size, uint8_t method) {
        done_ += entry.size;
        if (events_.member_written) events_.member_written({&entry, original_size, data_size, method});
        return true;
    }

    ArchiveOutput& out_;
    const PackSettings& settings_;
    const PackEvents& events_;
    SegmentQueue* queue_;     // null when every member is stored
    ChainQueue* chains_;      // null when nothing is packed solid
    std::string& error_;
    uint64_t total_ = 0;      // bytes of all input files
    uint64_t done_ = 0;       // bytes of the members written
    size_t next_member_ = 0;  // the queue's index of the next member compressed
};

}  // namespace

uint8_t garble_modifier_for(const std::string& stored_path) {
    return static_cast<uint8_t>(crc32_of(stored_path.data(), stored_path.size()));
}

bool check_archive(const InputTree& inputs, const PackSettings& settings, std::string& error) {
    if (!check_text(settings.archive_name, kMaxNameLength, "the archive name", error) ||
        !check_text(settings.comment, kMaxCommentLength, "the comment", error))
        return false;
    if (header_body(main_header_parts(main_spec(inputs, settings))).size() > kMaxHeaderSize) {
        error = "the archive name and comment do not fit into one header";
        return false;
    }
    if (settings.level < kStoreLevel || settings.level > kBestLevel) {
        error = "the level must be 0 to " + std::to_string(kBestLevel);
        return false;
    }
    if (settings.password.find('\0') != std::string::npos) {
        error = "the password holds a zero byte";
        return false;
    }
    for (const InputEntry& entry : inputs.entries)
        if (!check_text(entry.stored_path, kMaxNameLength, "the path " + entry.stored_path, error)) return false;
    return true;
}

// Solid packing lays the members out so that directories and links, which end a
// chain, do not cut the runs of files: every directory first (each still before its
// contents), then the files, then the links (which the extractor makes last anyway).
// Otherwise the walk's order stands.
InputTree solid_order(const InputTree& inputs) {
    InputTree ordered = inputs;
    const auto rank = [](const InputEntry& e) { return e.is_directory ? 0 : e.is_link ? 2 : 1; };
    std::stable_sort(ordered.entries.begin(), ordered.entries.end(),
                     [&](const InputEntry& a, const InputEntry& b) { return rank(a) < rank(b); });
    return ordered;
}

bool write_archive(std::FILE* out, const InputTree& walked, const PackSettings& settings,
                   const PackEvents& events, std::string& error) {
    if (!check_archive(walked, settings, error)) return false;
    const InputTree reordered = settings.solid ? solid_order(walked) : InputTree{};
    const InputTree& inputs = settings.solid ? reordered : walked;
    ArchiveOutput output(out, error);
    if (!output.write(basic_header(main_header_parts(main_spec(inputs, settings))))) return false;
    std::vector<char> in_chain;
    std::vector<std::vector<MemberSource>> chains = plan_chains(inputs, settings, in_chain);
    const CompressOptions options{settings.level, kMaxBlockSymbols};
    const unsigned threads = settings.threads == 0 ? all_cores() : settings.threads;
    std::unique_ptr<SegmentQueue> queue;
    std::unique_ptr<ChainQueue> chain_queue;
    if (settings.level != kStoreLevel) {
        std::vector<MemberSource> sources;
        for (size_t k = 0; k < inputs.entries.size(); ++k)
            if (!in_chain[k] && through_queue(inputs.entries[k], settings))
                sources.push_back({inputs.entries[k].source, inputs.entries[k].size});
        queue = std::make_unique<SegmentQueue>(std::move(sources), options, threads);
    }
    if (!chains.empty()) chain_queue = std::make_unique<ChainQueue>(std::move(chains), options, threads);
    MemberWriter members(output, inputs, settings, events, queue.get(), chain_queue.get(), error);
    for (size_t k = 0; k < inputs.entries.size(); ++k)
        if (!members.write(inputs.entries[k], in_chain[k] != 0)) return false;
    return output.write(kEndMarker) && (std::fflush(out) == 0 || output.fail("cannot write the output"));
}

}  // namespace qov::pack
