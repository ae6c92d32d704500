// Generated inputs for the encoder's tests: seeded random bytes over an alphabet, and
// text made of words drawn from a small vocabulary.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qov::pack::samples {

std::vector<uint8_t> random_bytes(size_t size, unsigned seed, unsigned alphabet = 256);
std::vector<uint8_t> words(size_t size, unsigned seed, const std::vector<std::string>& vocabulary);

}  // namespace qov::pack::samples
