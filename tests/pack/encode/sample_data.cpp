/*
 * Fills buffers from a locally seeded std::mt19937, so equal arguments give equal bytes on every
 * run.
 */
#include "pack/encode/sample_data.h"

#include <random>

namespace qov::pack::samples {

std::vector<uint8_t> random_bytes(size_t size, unsigned seed, unsigned alphabet) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> data(size);
    // The alphabet must not be 0; 16 gives bytes 0 to 15.
    for (auto& b : data) b = static_cast<uint8_t>(rng() % alphabet);
    return data;
}

std::vector<uint8_t> words(size_t size, unsigned seed, const std::vector<std::string>& vocabulary) {
    std::mt19937 rng(seed);
    std::vector<uint8_t> text;
    // Ends only if the vocabulary holds a non-empty word.
    while (text.size() < size) {
        const std::string& s = vocabulary[rng() % vocabulary.size()];
        text.insert(text.end(), s.begin(), s.end());
    }
    // The last word may overshoot, so it is cut at size.
    text.resize(size);
    return text;
}

}  // namespace qov::pack::samples
