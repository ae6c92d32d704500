// The decompressor tests' fixture: member data in a stream over memory, the member's
// input and bit input, a decoder of its own and a sink that records what it is given.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

#include "archive/archive_stream.h"
#include "decode/bit_input.h"
#include "decode/decoder.h"
#include "decode/stream_builder.h"
#include "format/crc32.h"
#include "platform/byte_source.h"

namespace qov::test {

// An output sink that records every write and progress call; a status can be set to
// make it fail.
class RecordingSink final : public OutputSink {
public:
    std::vector<size_t> sizes;
    std::vector<uint8_t> bytes;
    bool keep_bytes = true;
    uint64_t total = 0;
    // Each progress call: bytes produced, data bytes not yet taken.
    std::vector<std::pair<uint32_t, uint32_t>> progress_calls;
    Crc32 crc;
    Status write_status = Status::kOk;
    Status progress_status = Status::kOk;

    Status write(const uint8_t* data, size_t length) override {
        sizes.push_back(length);
        total += length;
        crc.update(data, length);
        if (keep_bytes) bytes.insert(bytes.end(), data, data + length);
        return write_status;
    }
    Status progress(uint32_t produced, uint32_t data_remaining) override {
        progress_calls.emplace_back(produced, data_remaining);
        return progress_status;
    }
};

class DecodeTest : public ::testing::Test {
protected:
    // Puts the bytes into the stream as the member's data and sets the member's sizes
    // (compressed_size defaults to the data's length); with in_place the stream reads
    // them where they are, as from a mapped file, instead of by copies.
    void attach_member(const std::vector<uint8_t>& data, uint32_t original, uint32_t compressed_size) {
        data_ = data;
        source_ = std::make_unique<MemorySource>(data_.data(), data_.size());
        if (in_place) {
            source_->in_memory = data_.data();
            source_->in_memory_size = data_.size();
        }
        stream_.attach(source_.get());
        input = MemberInput{&stream_, compressed_size, {}};
        original_size = original;
    }
    void attach_member(const std::vector<uint8_t>& data, uint32_t original) {
        attach_member(data, original, static_cast<uint32_t>(data.size()));
    }
    ArchiveStream& stream() { return stream_; }
    // Tables of their own, for the tests of the block-header reader.
    CodeTables& tables() { return *tables_; }

    // The key stream as the member data path starts it, then the bit input.
    void start_bits() {
        input.garble.start(garbled, password, modifier);
        bits.start(input);
    }
    Status decode() {
        input.garble.start(garbled, password, modifier);
        return decoder->decode(input, original_size, log);
    }
    // The fast loop in its compile for any processor.
    Status decode_by_shifts() {
        decoder->use_field_extraction(false);
        const Status s = decode();
        decoder->use_field_extraction(true);
        return s;
    }
    Status decode_reference() {
        input.garble.start(garbled, password, modifier);
        return decoder->decode_reference(input, original_size, log);
    }

    std::unique_ptr<CodeTables> tables_ = std::make_unique<CodeTables>();
    std::unique_ptr<MemberDecoder> decoder = std::make_unique<MemberDecoder>();
    uint8_t* const window = decoder->window;
    MemberInput input{&stream_, 0, {}};
    BitInput bits;
    RecordingSink log;
    uint32_t original_size = 0;
    bool in_place = false;
    bool garbled = false;
    const char* password = "";
    uint8_t modifier = 0;

private:
    std::vector<uint8_t> data_;
    std::unique_ptr<MemorySource> source_;
    ArchiveStream stream_;
};

}  // namespace qov::test
