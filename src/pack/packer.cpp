// The packer: headers and member data written into the output file, with the header
// of each member written again once its sizes are known.
#include "pack/packer.h"

#include "format/crc32.h"
#include "format/archive_layout.h"
#include "format/unix_record.h"
#include "pack/archive_writer.h"
#include "pack/encode/block_writer.h"
#include "pack/encode/compressor.h"
#include "pack/mapped_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/types.h>
#include <unistd.h>
#include <vector>

namespace qov::pack {

namespace {

// Stored data and CRC-32 go in pieces of this size, so that progress can be told.
constexpr size_t kPieceSize = size_t{1} << 20;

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

// The member's Unix record: its type, permission bits and exact time.
Bytes unix_record_of(const InputEntry& entry) {
    const UnixType type = entry.is_link        ? UnixType::kSymbolicLink
                          : entry.is_directory ? UnixType::kDirectory
                                               : UnixType::kRegular;
    return unix_record_block({type, entry.unix_mode, entry.mtime_seconds, entry.mtime_nanoseconds});
}

// The header of a member whose data is `data_size` bytes, `method` and `crc` as given.
MemberSpec member_spec(const InputEntry& entry, const PackSettings& settings, uint64_t data_size,
                       uint8_t method, uint32_t crc) {
    MemberSpec spec = entry.is_directory ? directory_member(entry.stored_path) : MemberSpec{};
    spec.name = entry.stored_path;
    spec.method = method;
    spec.timestamp = entry.timestamp;
    spec.file_mode = entry.file_mode;
    spec.compressed_size = static_cast<uint32_t>(data_size);
    spec.original_size = static_cast<uint32_t>(entry.size);
    spec.file_crc = crc;
    const bool garbled = !settings.password.empty() && !entry.is_directory;
    spec.flags = static_cast<uint8_t>((entry.stored_path.find('/') != std::string::npos ? kFlagSlashPaths : 0) |
                                      (garbled ? kFlagGarbled : 0));
    if (garbled) spec.garble_modifier = garble_modifier_for(entry.stored_path);
    spec.extended_headers.push_back(unix_record_of(entry));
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
    bool tell(off_t& at) {
        at = ::ftello(out_);
        return at >= 0 || fail("cannot tell the output's position");
    }
    bool seek(off_t at) { return ::fseeko(out_, at, SEEK_SET) == 0 || fail("cannot seek in the output"); }
    // Cuts the file off at `at` (after a longer attempt was replaced by a shorter one).
    bool truncate(off_t at) {
        if (std::fflush(out_) != 0) return fail("cannot write the output");
        return ::ftruncate(::fileno(out_), at) == 0 || fail("cannot shorten the output");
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
                 const PackEvents& events, std::string& error)
        : out_(out), settings_(settings), events_(events), error_(error) {
        for (const InputEntry& entry : inputs.entries) total_ += entry.size;
    }

    bool write(const InputEntry& entry) {
        off_t header_at;
        if (!out_.tell(header_at)) return false;
        if (entry.is_directory) return write_header(entry, 0, kMethodStored, 0) && report(entry, 0, kMethodStored);
        if (entry.is_link) return write_link(entry);

        MappedFile file;
        if (!file.open(entry.source, error_)) return false;
        if (file.size() != entry.size) {
            error_ = entry.source.string() + " changed while it was packed";
            return false;
        }
        const uint32_t crc = crc_of(file);
        // The header goes first with its sizes open; it is written again below.
        if (!write_header(entry, 0, kMethodStored, crc)) return false;
        off_t data_at;
        if (!out_.tell(data_at)) return false;

        uint64_t data_size = 0;
        uint8_t method = kMethodStored;
        if (settings_.level != kStoreLevel && file.size() > 0) {
            bool failed = false;
            if (compress_member(file, entry, data_size, failed)) method = kMethodCompressed;
            if (failed) return false;
        }
        if (method == kMethodStored) {
            if (!out_.seek(data_at) || !write_stored(file, entry) || !out_.truncate(data_at + off_t(file.size())))
                return false;
            data_size = file.size();
        }
        off_t end_at;
        return out_.tell(end_at) && out_.seek(header_at) && write_header(entry, data_size, method, crc) &&
               out_.seek(end_at) && report(entry, data_size, method);
    }

private:
    bool write_header(const InputEntry& entry, uint64_t data_size, uint8_t method, uint32_t crc) {
        return out_.write(basic_header(member_header_parts(member_spec(entry, settings_, data_size, method, crc))));
    }

    // A link's data is its target text, always stored.
    bool write_link(const InputEntry& entry) {
        Bytes target(entry.link_target.begin(), entry.link_target.end());
        const uint32_t crc = crc32_of(target.data(), target.size());
        size_t cursor = 0;
        if (!settings_.password.empty())
            garble(target, settings_.password, garble_modifier_for(entry.stored_path), cursor);
        return write_header(entry, target.size(), kMethodStored, crc) && out_.write(target) &&
               report(entry, target.size(), kMethodStored);
    }

    uint32_t crc_of(const MappedFile& file) {
        uint32_t reg = ~0u;
        for (size_t at = 0; at < file.size(); at += kPieceSize)
            reg = crc32_extend(reg, file.data() + at, std::min(kPieceSize, file.size() - at));
        return ~reg;
    }

    // Compresses the file into the output; true when the result is smaller than the
    // file. Stops as soon as it is not; `failed` tells a write error.
    bool compress_member(const MappedFile& file, const InputEntry& entry, uint64_t& written, bool& failed) {
        size_t cursor = 0;
        std::vector<uint8_t> piece;
        const bool finished = compress_to(
            file.data(), file.size(), {settings_.level, kMaxBlockSymbols},
            [&](std::span<const uint8_t> bytes) {
                piece.assign(bytes.begin(), bytes.end());
                if (!settings_.password.empty())
                    garble(piece, settings_.password, garble_modifier_for(entry.stored_path), cursor);
                written += piece.size();
                if (written >= file.size()) return false;  // no gain: the member is stored
                failed = !out_.write(piece);
                return !failed;
            },
            [&](size_t done) { progress(entry, done); });
        return finished && written < file.size();
    }

    bool write_stored(const MappedFile& file, const InputEntry& entry) {
        size_t cursor = 0;
        std::vector<uint8_t> piece;
        for (size_t at = 0; at < file.size(); at += kPieceSize) {
            piece.assign(file.data() + at, file.data() + std::min(file.size(), at + kPieceSize));
            if (!settings_.password.empty())
                garble(piece, settings_.password, garble_modifier_for(entry.stored_path), cursor);
            if (!out_.write(piece)) return false;
            progress(entry, at + piece.size());
        }
        return true;
    }

    void progress(const InputEntry& entry, uint64_t done_in_member) {
        if (events_.progress) events_.progress(done_ + done_in_member, total_, entry.stored_path);
    }

    bool report(const InputEntry& entry, uint64_t data_size, uint8_t method) {
        done_ += entry.size;
        if (events_.member_written) events_.member_written({&entry, entry.size, data_size, method});
        return true;
    }

    ArchiveOutput& out_;
    const PackSettings& settings_;
    const PackEvents& events_;
    std::string& error_;
    uint64_t total_ = 0;  // bytes of all input files
    uint64_t done_ = 0;   // bytes of the members written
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
    if (settings.level < kStoreLevel || settings.level > 9) {
        error = "the level must be 0 to 9";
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

bool write_archive(std::FILE* out, const InputTree& inputs, const PackSettings& settings,
                   const PackEvents& events, std::string& error) {
    if (!check_archive(inputs, settings, error)) return false;
    ArchiveOutput output(out, error);
    if (!output.write(basic_header(main_header_parts(main_spec(inputs, settings))))) return false;
    MemberWriter members(output, inputs, settings, events, error);
    for (const InputEntry& entry : inputs.entries)
        if (!members.write(entry)) return false;
    return output.write(kEndMarker) && (std::fflush(out) == 0 || output.fail("cannot write the output"));
}

}  // namespace qov::pack
