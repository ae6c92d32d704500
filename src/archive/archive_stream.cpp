// ArchiveStream: buffering, positioning and the checking readers.
#include "archive/archive_stream.h"

#include <cstring>

#include "archive/crc32.h"
#include "platform/files.h"
#include "run/console.h"

namespace qov {

ArchiveStream archive_stream;

namespace {
const char kCantRead[] = "Can't read file!  Damaged file?";
}

void stream_attach(std::FILE* file) {
    ArchiveStream& s = archive_stream;
    s.file = file;
    // The stream keeps its own buffer; the C library's would only copy twice.
    std::setvbuf(file, nullptr, _IONBF, 0);
    s.buffer_offset = 0;
    s.length = 0;
    s.position = 0;
}

void stream_close() {
    ArchiveStream& s = archive_stream;
    if (s.file) std::fclose(s.file);
    s.file = nullptr;
    s.length = s.position = 0;
}

bool stream_is_open() { return archive_stream.file != nullptr; }

uint64_t stream_tell() { return archive_stream.buffer_offset + archive_stream.position; }

void stream_seek(uint64_t offset) {
    ArchiveStream& s = archive_stream;
    if (offset >= s.buffer_offset && offset <= s.buffer_offset + s.length) {
        s.position = static_cast<size_t>(offset - s.buffer_offset);
        return;
    }
    s.buffer_offset = offset;
    s.length = s.position = 0;
}

void stream_skip(uint64_t count) { stream_seek(stream_tell() + count); }

void stream_back(uint64_t count) {
    uint64_t here = stream_tell();
    stream_seek(count > here ? 0 : here - count);
}

int stream_refill_and_get() {
    ArchiveStream& s = archive_stream;
    if (!s.file) return kEndOfFile;
    s.buffer_offset += s.length;
    s.length = s.position = 0;
    if (!platform_seek(s.file, s.buffer_offset)) return kEndOfFile;
    s.length = std::fread(s.buffer, 1, kStreamBufferSize, s.file);
    if (s.length == 0) return kEndOfFile;
    return s.buffer[s.position++];
}

size_t stream_read(uint8_t* data, size_t n) {
    ArchiveStream& s = archive_stream;
    size_t done = 0;
    while (done < n) {
        if (s.position == s.length) {
            int c = stream_refill_and_get();
            if (c == kEndOfFile) break;
            data[done++] = static_cast<uint8_t>(c);
            continue;
        }
        size_t piece = s.length - s.position;
        if (piece > n - done) piece = n - done;
        std::memcpy(data + done, s.buffer + s.position, piece);
        s.position += piece;
        done += piece;
    }
    return done;
}

uint64_t stream_file_size() {
    return archive_stream.file ? platform_file_size(archive_stream.file) : 0;
}

uint8_t read_byte() {
    int c = stream_getc();
    if (c == kEndOfFile) report_fatal(kCantRead);
    return static_cast<uint8_t>(c);
}

uint16_t read_word() {
    uint16_t low = read_byte();
    return static_cast<uint16_t>(low | (read_byte() << 8));
}

uint32_t read_dword() {
    uint32_t low = read_word();
    return low | (static_cast<uint32_t>(read_word()) << 16);
}

size_t read_block(uint8_t* data, size_t n) {
    size_t got = stream_read(data, n);
    crc32_update(data, got);
    return got;
}

}  // namespace qov
