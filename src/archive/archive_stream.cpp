// ArchiveStream: buffering, positioning and the checking readers.
#include "archive/archive_stream.h"

#include <string.h>

namespace qov {

// Serves reads through a window: data_ points at its bytes, either buffer_ or the source's own
// memory, buffer_offset_ is the file offset of its first byte, and position_ runs up to length_.
// Seeking only moves within the window or empties it; the next refill does the reading. The byte,
// word and dword readers give zeros past the end and set failed_, which attaching a source clears.
void ArchiveStream::attach(ByteSource* source) {
    source_ = source;
    data_ = buffer_;
    buffer_offset_ = 0;
    length_ = position_ = 0;
    failed_ = false;
}

void ArchiveStream::seek(uint64_t offset) {
    // The window's end counts as inside: with offset 100 and length 50, seeking to 150 leaves
    // position_ at 50, and the next refill continues from 150.
    if (offset >= buffer_offset_ && offset <= buffer_offset_ + length_) {
        position_ = static_cast<size_t>(offset - buffer_offset_);
        return;
    }
    buffer_offset_ = offset;
    length_ = position_ = 0;
}

void ArchiveStream::back(uint64_t count) {
    const uint64_t here = tell();
    // Stops at the start of the file, since the unsigned subtraction would wrap.
    seek(count > here ? 0 : here - count);
}

int ArchiveStream::refill_and_get() {
    if (!source_) return kEndOfFile;
    // An empty buffer is a seek's, or the end of the file's.
    const size_t wanted = length_ == 0 ? kStreamFirstRead : kStreamBufferSize;
    // Must precede clearing length_, which is how far the window moves. After a seek it adds 0, so
    // reading starts exactly at the sought offset.
    buffer_offset_ += length_;
    length_ = position_ = 0;
    // The source's own bytes where it holds them, a buffer's length at a time, so that
    // every reader steps through them as through the buffer.
    const uint8_t* const in_memory = source_->in_memory;
    uint64_t got;
    // The strict comparison keeps the subtraction below from wrapping when the offset lies past
    // the end.
    if (in_memory && buffer_offset_ < source_->in_memory_size) {
        source_->let_go_before(buffer_offset_);
        data_ = in_memory + buffer_offset_;
        got = source_->in_memory_size - buffer_offset_;
        if (got > kStreamBufferSize) got = kStreamBufferSize;
    } else {
        data_ = buffer_;
        got = source_->read_at(buffer_offset_, buffer_, wanted);
    }
    length_ = static_cast<size_t>(got);
    if (length_ == 0) return kEndOfFile;
    return data_[position_++];
}

size_t ArchiveStream::read(uint8_t* data, size_t n) {
    size_t done = 0;
    while (done < n) {
        if (position_ == length_) {
            // A refill consumes one byte itself, so it is stored here: with 4 bytes left and 10
            // wanted, 4 are copied, 1 comes from the refill and 5 are copied.
            const int c = refill_and_get();
            if (c == kEndOfFile) break;
            data[done++] = static_cast<uint8_t>(c);
            continue;
        }
        size_t piece = length_ - position_;
        if (piece > n - done) piece = n - done;
        memcpy(data + done, data_ + position_, piece);
        position_ += piece;
        done += piece;
    }
    return done;
}

uint64_t ArchiveStream::file_size() const { return source_ ? source_->size() : 0; }

uint8_t ArchiveStream::read_byte() {
    const int c = getc();
    if (c != kEndOfFile) return static_cast<uint8_t>(c);
    failed_ = true;
    return 0;
}

uint16_t ArchiveStream::read_word() {
    // A separate statement fixes the order, as operands of | may be evaluated either way round;
    // bytes 34 12 give 0x1234.
    const uint16_t low = read_byte();
    return static_cast<uint16_t>(low | (read_byte() << 8));
}

uint32_t ArchiveStream::read_dword() {
    const uint32_t low = read_word();
    return low | (static_cast<uint32_t>(read_word()) << 16);
}

size_t ArchiveStream::read_block(uint8_t* data, size_t n, Crc32& crc) {
    const size_t got = read(data, n);
    // Covers just the bytes obtained. A short read leaves failed_ alone, so callers must compare
    // the returned count.
    crc.update(data, got);
    return got;
}

}  // namespace qov
