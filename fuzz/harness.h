// What the fuzzing targets share: the layout of their inputs, so that the seed writer
// and the targets agree on it.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qov::fuzz {

// The decoder target's input: a prefix of parameters, then the member's data.
struct DecoderInput {
    bool garbled = false;
    uint8_t modifier = 0;
    uint32_t original_size = 0;
    uint8_t extra_size = 0;    // compressed_size claims this many bytes past the data
    std::string password;      // up to 15 bytes
    std::vector<uint8_t> data;
};
constexpr size_t kDecoderPrefix = 7;
std::vector<uint8_t> encode_decoder_input(const DecoderInput& in);
bool decode_decoder_input(const uint8_t* bytes, size_t size, DecoderInput& in);

// The whole-run target's input: three bytes that choose the command line and the
// answers, then the self-extracting file.
constexpr size_t kRunPrefix = 3;
struct RunChoice {
    uint8_t command;   // see run_arguments
    uint8_t switches;  // one bit per switch
    uint8_t answers;   // the answers script and two more switches
};
std::vector<std::string> run_arguments(const RunChoice& choice);
std::string run_answers(const RunChoice& choice);
// Answers bit 0x08: the files are first extracted by a run of their own (command X with
// Y, the password and no image checks), so that the chosen run meets every target
// already there and replaces what it writes.
bool run_over_existing(const RunChoice& choice);
std::vector<std::string> first_run_arguments();
// Command bits 0x08-0xF8: from 1 to 8, a disk that takes that many 256 bytes over the run
// (a write past it fails), so that runs fill it often; otherwise the usual 8 MiB.
size_t run_write_cap(const RunChoice& choice);

}  // namespace qov::fuzz
