// ArchiveStream: the archive's bytes, read through one 64 KiB buffer from a byte
// source (the program's own file, or bytes in memory). A read after a seek fills only
// its first 8 KiB, so that a reader that moves from header to header reads little; the
// reads that follow it on fill it whole, so that the decoder's fast loop runs long
// between them and a large member takes few system calls. Where the source holds the
// file's bytes in memory (a mapping), the buffer is those bytes themselves, 64 KiB of
// them at a time: nothing is copied, and the source is asked again at every step.
// Every reader of the archive goes through it: the checking readers (read_byte,
// read_word, read_dword), which note the end of the file as a failure that stays until
// it is cleared; the block read that feeds a running CRC-32; and the plain byte and
// block reads and the buffer access of the member data path.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/crc32.h"
#include "platform/byte_source.h"

namespace qov {

constexpr size_t kStreamBufferSize = 65536;
constexpr size_t kStreamFirstRead = 8192;  // the first read after a seek
constexpr int kEndOfFile = -1;

class ArchiveStream {
public:
    ArchiveStream() = default;
    explicit ArchiveStream(ByteSource* source) { attach(source); }

    // Starts reading the source (not owned) at offset 0; nullptr detaches.
    void attach(ByteSource* source);
    bool is_open() const { return source_ != nullptr; }

    // Plain buffered byte read: the next byte, or kEndOfFile.
    int getc() {
        if (position_ < length_) return data_[position_++];
        return refill_and_get();
    }
    // Plain block read: up to n bytes; gives the number read.
    size_t read(uint8_t* data, size_t n);

    uint64_t tell() const { return buffer_offset_ + position_; }
    // Moves to an absolute offset, or forward by a count; positions past the end are
    // allowed (the next read then meets the end of the file).
    void seek(uint64_t offset);
    void skip(uint64_t count) { seek(tell() + count); }
    // Moves back by a count, not before offset 0.
    void back(uint64_t count);
    // Size of the underlying file, or 0 when it can't be told.
    uint64_t file_size() const;

    // The checking readers: at the end of the file they give 0 and set `failed`.
    uint8_t read_byte();
    uint16_t read_word();
    uint32_t read_dword();
    bool failed() const { return failed_; }
    void clear_failure() { failed_ = false; }
    // Reads up to n bytes and adds those read to the CRC-32.
    size_t read_block(uint8_t* data, size_t n, Crc32& crc);

    // The buffered bytes not yet read, for a reader that takes them in bulk; it moves
    // on with consume().
    const uint8_t* buffered() const { return data_ + position_; }
    size_t buffered_count() const { return length_ - position_; }
    void consume(size_t n) { position_ += n; }

private:
    // Refills the buffer at the current position; gives the next byte or kEndOfFile.
    int refill_and_get();

    ByteSource* source_ = nullptr;
    uint64_t buffer_offset_ = 0;  // file offset of buffer_[0]
    size_t length_ = 0;           // valid bytes in data_
    size_t position_ = 0;         // next byte to read in data_
    bool failed_ = false;
    // buffer_, or the source's own bytes; set by attach (a stream not attached has
    // nothing buffered, so nothing reads it).
    const uint8_t* data_;
    uint8_t buffer_[kStreamBufferSize];
};

}  // namespace qov
