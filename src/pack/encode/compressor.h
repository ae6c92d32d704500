// The compressor: a member's bytes in, its compressed data out. The data is parsed
// into tokens (match finder), the tokens are cut into blocks of at most 65536 symbols,
// and each block is written with its own codes (block writer). Garbling, the password
// scrambling of a member's stored or compressed data, is applied afterwards.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "pack/encode/token.h"

namespace qov::pack {

struct CompressOptions {
    int level = 6;                        // 1 (fastest) to 9 (smallest)
    unsigned max_block_symbols = 65536;   // main-code symbols per block, 1 to 65536
};

// The compressed data of a member holding these bytes; empty for empty data.
std::vector<uint8_t> compress(const uint8_t* data, size_t size, const CompressOptions& options = {});

// The compressed data for a parse of the member's bytes, cut into blocks of at most
// `max_block_symbols` tokens.
std::vector<uint8_t> encode_tokens(std::span<const Token> tokens, unsigned max_block_symbols);

// Scrambles (or unscrambles: the operation is its own inverse) a member's data with the
// key stream of the password: its bytes in a cycle, each plus `modifier` modulo 256,
// combined with the data by exclusive or. The password must be a non-empty text
// without zero bytes.
void garble(std::vector<uint8_t>& data, const std::string& password, uint8_t modifier);

}  // namespace qov::pack
