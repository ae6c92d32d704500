// ArchiveStream: the program's own file, open for binary reading, with one static
// 8192-byte buffer. Every reader of the archive goes through it: the checking readers
// (read_byte, read_word, read_dword), which end the run at end of file, the block read
// that feeds the running CRC-32, and the plain byte and block reads that the member
// data path uses.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

namespace qov {

constexpr size_t kStreamBufferSize = 8192;
constexpr int kEndOfFile = -1;

struct ArchiveStream {
    std::FILE* file = nullptr;
    uint64_t buffer_offset = 0;  // file offset of buffer[0]
    size_t length = 0;           // valid bytes in buffer
    size_t position = 0;         // next byte to read in buffer
    uint8_t buffer[kStreamBufferSize];
};

extern ArchiveStream archive_stream;

// Takes over an open file (the stream owns it from now on) and starts at offset 0.
void stream_attach(std::FILE* file);
void stream_close();
bool stream_is_open();

// Refills the buffer at the current position; gives the next byte or kEndOfFile.
int stream_refill_and_get();

// Plain buffered byte read: the next byte, or kEndOfFile.
inline int stream_getc() {
    ArchiveStream& s = archive_stream;
    if (s.position < s.length) return s.buffer[s.position++];
    return stream_refill_and_get();
}

// Plain block read: up to n bytes; gives the number read.
size_t stream_read(uint8_t* data, size_t n);

uint64_t stream_tell();
// Moves to an absolute offset, or forward by a count; positions past the end are
// allowed (the next read then meets the end of the file).
void stream_seek(uint64_t offset);
void stream_skip(uint64_t count);
// Moves back by a count, not before offset 0.
void stream_back(uint64_t count);
// Size of the underlying file, or 0 when it can't be told.
uint64_t stream_file_size();

// The checking readers: at end of file they end the run with
// "Can't read file!  Damaged file?".
uint8_t read_byte();
uint16_t read_word();
uint32_t read_dword();
// Reads up to n bytes and adds those read to the running CRC-32.
size_t read_block(uint8_t* data, size_t n);

}  // namespace qov
