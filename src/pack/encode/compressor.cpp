// The compressor: parse, cut into blocks, write; and garbling.
#include "pack/encode/compressor.h"

#include <algorithm>
#include <stdexcept>

#include "pack/encode/bit_writer.h"
#include "pack/encode/block_writer.h"
#include "pack/encode/match_finder.h"

namespace qov::pack {

std::vector<uint8_t> encode_tokens(std::span<const Token> tokens, unsigned max_block_symbols) {
    if (max_block_symbols < 1 || max_block_symbols > kMaxBlockSymbols)
        throw std::invalid_argument("block size must be 1 to 65536 symbols");
    BitWriter out;
    for (size_t start = 0; start < tokens.size(); start += max_block_symbols) {
        const size_t length = std::min<size_t>(max_block_symbols, tokens.size() - start);
        write_block(out, plan_block(tokens.subspan(start, length)));
    }
    return out.finish();
}

std::vector<uint8_t> compress(const uint8_t* data, size_t size, const CompressOptions& options) {
    const std::vector<Token> tokens = find_tokens(data, size, options.level);
    return encode_tokens(tokens, options.max_block_symbols);
}

void garble(std::vector<uint8_t>& data, const std::string& password, uint8_t modifier) {
    if (password.empty()) throw std::invalid_argument("garbling needs a password");
    if (password.find('\0') != std::string::npos)
        throw std::invalid_argument("a password is a text without zero bytes");
    size_t cursor = 0;
    for (uint8_t& byte : data) {
        byte ^= static_cast<uint8_t>(modifier + static_cast<uint8_t>(password[cursor]));
        if (++cursor == password.size()) cursor = 0;
    }
}

}  // namespace qov::pack
