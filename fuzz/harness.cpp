// The fuzzing targets' input layouts.
#include "harness.h"

namespace qov::fuzz {

namespace {
// Converts between the fuzzing targets' raw bytes and their parameters. Encoding and decoding the
// decoder input mirror each other for passwords of up to 15 bytes; longer ones are cut. The run
// functions depend on nothing but the choice bytes, so an input replays identically. They share
// the bits of the answers byte, so a new meaning must not take a bit another function reads.
constexpr size_t kMaxPassword = 15;
}

std::vector<uint8_t> encode_decoder_input(const DecoderInput& in) {
    std::vector<uint8_t> out;
    const size_t password_length = in.password.size() < kMaxPassword ? in.password.size() : kMaxPassword;
    // Bit 0 is the flag, bits 1 to 4 the length: garbled with three password bytes gives 1 | 3 <<
    // 1 = 7.
    out.push_back(static_cast<uint8_t>((in.garbled ? 1 : 0) | (password_length << 1)));
    out.push_back(in.modifier);
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<uint8_t>(in.original_size >> (8 * k)));
    out.push_back(in.extra_size);
    out.insert(out.end(), in.password.begin(), in.password.begin() + static_cast<long>(password_length));
    out.insert(out.end(), in.data.begin(), in.data.end());
    return out;
}

bool decode_decoder_input(const uint8_t* bytes, size_t size, DecoderInput& in) {
    if (size < kDecoderPrefix) return false;
    in.garbled = bytes[0] & 1;
    const size_t password_length = (bytes[0] >> 1) & 0x0F;
    in.modifier = bytes[1];
    in.original_size = bytes[2] | (uint32_t{bytes[3]} << 8) | (uint32_t{bytes[4]} << 16) | (uint32_t{bytes[5]} << 24);
    in.extra_size = bytes[6];
    // The prefix can announce more password than the input holds. By now the fixed fields of in
    // are already overwritten, even though the result is false.
    if (size < kDecoderPrefix + password_length) return false;
    in.password.assign(reinterpret_cast<const char*>(bytes + kDecoderPrefix), password_length);
    in.data.assign(bytes + kDecoderPrefix + password_length, bytes + size);
    return true;
}

std::vector<std::string> run_arguments(const RunChoice& c) {
    static const char* const kCommands[] = {nullptr, "-l", "-v", "-t", "-x", "-e", "-x", "-t"};
    std::vector<std::string> args;
    // The low three bits pick the command, the upper five feed run_write_cap: 20 gives command 4
    // (-x) and 2 steps, a cap of 512 bytes.
    const unsigned command = c.command % 8;
    // Switches are dropped too; the whole-run target lifts its path confinement on an empty list.
    if (command == 0) return args;  // the built-in command line, if any, decides
    args.push_back(kCommands[command]);
    if (command == 6) args.push_back("-t");  // test before extracting
    static const char* const kSwitches[] = {"-y", "-o", "-n", "-u", "-f", "-c", "-gfuzz", "-s"};
    for (unsigned bit = 0; bit < 8; ++bit)
        if (c.switches & (1u << bit)) args.push_back(kSwitches[bit]);
    args.push_back((c.answers & 0x80) ? "-d" : "-i");
    if (c.answers & 0x40) args.push_back("-b");
    if (c.answers & 0x20) args.push_back("-m");
    if (c.answers & 0x10) args.push_back("*.TXT");
    return args;
}

std::string run_answers(const RunChoice& c) {
    std::string script;
    // The bit that adds -b also puts this line ahead of the repeated answers.
    if (c.answers & 0x40) script += "sub\n";
    const char* const kAnswers[] = {"", "y\n", "n\n", "y\nn\n"};
    const std::string step = kAnswers[c.answers & 3];
    for (int k = 0; k < 40; ++k) script += step;
    return script;
}

bool run_over_existing(const RunChoice& c) { return (c.answers & 0x08) != 0; }

std::vector<std::string> first_run_arguments() { return {"-x", "-y", "-i", "-s", "-gfuzz"}; }

size_t run_write_cap(const RunChoice& c) {
    constexpr size_t kStep = 256;
    constexpr size_t kUsual = size_t{8} << 20;
    const unsigned steps = c.command >> 3;
    // Zero steps and 9 to 31 fall back to the usual cap.
    return steps >= 1 && steps <= 8 ? steps * kStep : kUsual;
}

}  // namespace qov::fuzz
