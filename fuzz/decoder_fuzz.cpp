// The decoder on arbitrary member data with arbitrary sizes, garbled or not: the fast
// loop and the plain reference loop run on the same input, from the same window, and
// must agree on everything that can be seen: the status, the bytes and the pieces they
// come in, the progress calls, the window left behind, the count of data bytes not
// taken, the stream position and the password position. The sink takes at most 256 KiB,
// so that a member that claims gigabytes ends there. A member that decodes cleanly is
// decoded once more by the same decoders, as the next member would be: its matches may
// reach into the window the first one left, and an all-zero length list into the tables
// (the fast loop keeps its own main table for the plain one). Beside the decoders that
// take the fast loop twice, in its compile for BMI1 and BMI2 (where the machine has
// them) and in the other, each with the data read by copies and in place, two take one
// loop for the first member and the other for the second; all are held to the one that
// takes the plain loop twice.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "decode/decoder.h"
#include "harness.h"
#include "platform/byte_source.h"

namespace {

constexpr size_t kOutputCap = size_t{1} << 18;

class CappedSink final : public qov::OutputSink {
public:
    std::vector<size_t> sizes;
    std::vector<uint8_t> bytes;
    std::vector<std::pair<uint32_t, uint32_t>> progress_calls;

    qov::Status write(const uint8_t* data, size_t length) override {
        if (bytes.size() + length > kOutputCap) return qov::Status::kWriteFailed;
        sizes.push_back(length);
        bytes.insert(bytes.end(), data, data + length);
        return qov::Status::kOk;
    }
    qov::Status progress(uint32_t produced, uint32_t remaining) override {
        if (progress_calls.size() < 1000) progress_calls.emplace_back(produced, remaining);
        return qov::Status::kOk;
    }
};

struct Outcome {
    qov::Status status;
    CappedSink sink;
    std::vector<uint8_t> window;
    uint32_t remaining;
    uint64_t position;
    const char* cursor;
};

void run(bool fast, bool in_place, const qov::fuzz::DecoderInput& in, qov::MemberDecoder* decoder, Outcome& out) {
    qov::MemorySource source(in.data.data(), in.data.size());
    if (in_place) {
        source.in_memory = in.data.data();
        source.in_memory_size = in.data.size();
    }
    qov::ArchiveStream stream(&source);
    qov::MemberInput input{&stream, static_cast<uint32_t>(in.data.size() + in.extra_size), {}};
    input.garble.start(in.garbled, in.password.c_str(), in.modifier);
    out.status = fast ? decoder->decode(input, in.original_size, out.sink)
                      : decoder->decode_reference(input, in.original_size, out.sink);
    out.window.assign(decoder->window, decoder->window + qov::kWindowSize);
    out.remaining = input.remaining;
    out.position = stream.tell();
    out.cursor = input.garble.cursor();
}

void require(bool same, const char* what) {
    if (same) return;
    std::fprintf(stderr, "a decoder differs from the one that takes the plain loop in %s\n", what);
    __builtin_trap();
}

// Everything a decoder can be seen to do must be what the reference does; false once
// the run would end (bad data, a failed write), after which what is left behind does
// not count.
bool agree(const qov::fuzz::DecoderInput& in, const Outcome& fast, const Outcome& plain) {
    require(fast.status == plain.status, "the status");
    require(fast.sink.sizes == plain.sink.sizes, "the pieces written");
    require(fast.sink.bytes == plain.sink.bytes, "the bytes written");
    require(fast.sink.progress_calls == plain.sink.progress_calls, "the progress calls");
    // After bad data or a failed write the run ends: what is left behind no longer counts.
    if (fast.status != qov::Status::kOk) return false;
    require(fast.window == plain.window, "the window");
    require(fast.remaining == plain.remaining, "the data bytes not taken");
    require(fast.position == plain.position, "the stream position");
    require(fast.cursor - in.password.c_str() == plain.cursor - in.password.c_str(), "the password position");
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    qov::fuzz::DecoderInput in;
    if (!qov::fuzz::decode_decoder_input(data, size, in)) return 0;
    // What an earlier member left in the window.
    std::vector<uint8_t> window(qov::kWindowSize);
    for (size_t k = 0; k < window.size(); ++k) window[k] = static_cast<uint8_t>(k * 31 + (k >> 8));
    // Which loop each decoder takes for the first and the second member, whether its
    // fast loop is the compile for BMI1 and BMI2, and whether its stream reads the data
    // in place (as from a mapped file) or by copies; the first decoder is the reference.
    constexpr bool kFastLoop[][2] = {{false, false}, {true, true}, {true, true}, {true, true},
                                     {true, true},   {true, false}, {false, true}};
    constexpr bool kByFields[] = {true, true, false, true, false, true, false};
    constexpr bool kInPlace[] = {false, false, false, true, true, false, true};
    constexpr size_t kDecoders = sizeof kFastLoop / sizeof kFastLoop[0];
    std::unique_ptr<qov::MemberDecoder> decoders[kDecoders];
    bool running[kDecoders];
    for (size_t d = 0; d < kDecoders; ++d) {
        decoders[d] = std::make_unique<qov::MemberDecoder>();
        decoders[d]->use_field_extraction(kByFields[d]);
        std::memcpy(decoders[d]->window, window.data(), window.size());
        running[d] = true;
    }
    for (int member = 0; member < 2; ++member) {
        auto plain = std::make_unique<Outcome>();
        run(false, kInPlace[0], in, decoders[0].get(), *plain);
        for (size_t d = 1; d < kDecoders; ++d) {
            if (!running[d]) continue;
            auto other = std::make_unique<Outcome>();
            run(kFastLoop[d][member], kInPlace[d], in, decoders[d].get(), *other);
            running[d] = agree(in, *other, *plain);
        }
        if (plain->status != qov::Status::kOk) break;
    }
    return 0;
}
