// The self-extractor join and the whole-file reads and writes around it.
#include "pack/sfx.h"

#include "archive/archive_stream.h"
#include "archive/image_size.h"
#include "format/crc32.h"
#include "pack/little_endian.h"
#include "platform/byte_source.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "pack/system_path.h"
#include "platform/pack_files.h"

namespace qov::pack {

namespace {

// The reason comes from errno as it stands at this call, so a step that may change errno must not
// come between the failure and here. A null `error` drops the message.
void set_error(std::string* error, const std::filesystem::path& path, const char* what) {
    if (error) *error = std::string(what) + " " + path.string() + ": " + std::strerror(errno);
}

}  // namespace

// By the extractor's own rule: a PE stub's checksum field, security entry and
// certificate table are left out, so that signing it, or the installer, keeps it whole.
uint32_t stub_image_crc(std::span<const uint8_t> stub) {
    MemorySource source(stub.data(), stub.size());
    ArchiveStream stream(&source);
    ImageExtent extent;
    // The image must cover the stub exactly. When no extent is found, or it ends before or after
    // the stub's last byte, the plain CRC-32 of all the bytes is used.
    if (!find_image_extent(stream, extent) || extent.size != stub.size()) return crc32_of(stub.data(), stub.size());
    return image_crc(stream, extent);
}

std::vector<uint8_t> join_sfx(std::span<const uint8_t> stub, std::span<const uint8_t> archive,
                              const SfxOptions& options) {
    std::vector<uint8_t> out;
    // Reserving the final size up front lets the inserts below run without a reallocation. With a
    // stub of 1000 bytes and no gap, the word lands at 1000, the CRC at 1002 and the archive at
    // 1006.
    out.reserve(stub.size() + kTrailerSize + options.gap.size() + archive.size());
    out.insert(out.end(), stub.begin(), stub.end());
    put_word(out, options.word);
    // An override goes in unchanged, even if it does not fit the stub. The argument of value_or is
    // evaluated either way, so the stub's CRC is computed with an override too.
    put_dword(out, options.image_crc.value_or(stub_image_crc(stub)));
    out.insert(out.end(), options.gap.begin(), options.gap.end());
    out.insert(out.end(), archive.begin(), archive.end());
    return out;
}

// An empty file gives an empty vector, which is a success; only a failed open or read gives
// nothing.
std::optional<std::vector<uint8_t>> read_file(const std::filesystem::path& path,
                                              std::string* error) {
    std::FILE* file = open_stream(system_path(path).c_str(), "rb");
    if (!file) {
        set_error(error, path, "cannot open");
        return std::nullopt;
    }
    std::vector<uint8_t> bytes;
    uint8_t buffer[8192];
    size_t got;
    // A return of 0 means end of file or an error alike, so ferror has to tell them apart, and it
    // must be asked before fclose ends the stream.
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        bytes.insert(bytes.end(), buffer, buffer + got);
    bool failed = std::ferror(file) != 0;
    std::fclose(file);
    if (failed) {
        set_error(error, path, "cannot read");
        return std::nullopt;
    }
    return bytes;
}

// A failure after the open leaves the file in place with whatever was written; the caller has to
// deal with it.
bool write_file(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                std::string* error) {
    std::FILE* file = open_stream(system_path(path).c_str(), "wb");
    if (!file) {
        set_error(error, path, "cannot create");
        return false;
    }
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    if (!ok) set_error(error, path, "cannot write");
    // Buffered bytes may go out only at the close, so a full disk can first show here. The close
    // comes first in the condition so that it happens even after a failed write, whose message is
    // then kept.
    if (std::fclose(file) != 0 && ok) {
        set_error(error, path, "cannot write");
        ok = false;
    }
    return ok;
}

bool write_executable(const std::filesystem::path& path, std::span<const uint8_t> bytes,
                      std::string* error) {
    if (!write_file(path, bytes, error)) return false;
    // The mode is set once the contents are complete; if that fails, the written file stays.
    if (!make_executable(system_path(path).c_str())) {
        set_error(error, path, "cannot make executable");
        return false;
    }
    return true;
}

}  // namespace qov::pack
