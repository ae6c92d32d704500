// Reads of bytes held in memory.
#include "platform/byte_source.h"

#include <string.h>

namespace qov {

size_t MemorySource::read_at(uint64_t offset, uint8_t* data, size_t n) {
    if (offset >= size_) return 0;
    const size_t available = size_ - static_cast<size_t>(offset);
    if (n > available) n = available;
    memcpy(data, data_ + offset, n);
    return n;
}

}  // namespace qov
