// Memory blocks by mmap and munmap: anonymous private pages. A block that grows is
// copied into a new one (the lists double, so each byte is copied about once).
#include <string.h>
#include <sys/mman.h>

#include "platform/memory.h"

namespace qov {

void* resize_block(void* block, size_t old_bytes, size_t new_bytes) {
    void* grown = mmap(nullptr, new_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) return nullptr;
    if (block) {
        memcpy(grown, block, old_bytes < new_bytes ? old_bytes : new_bytes);
        (void)munmap(block, old_bytes);
    }
    return grown;
}

void free_block(void* block, size_t bytes) {
    if (block) (void)munmap(block, bytes);
}

}  // namespace qov
