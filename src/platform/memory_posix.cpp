// Memory blocks by mmap and mremap: anonymous private pages, grown in place or moved
// by the kernel without a copy through user space.
#include <sys/mman.h>

#include "platform/memory.h"

namespace qov {

void* resize_block(void* block, size_t old_bytes, size_t new_bytes) {
    void* grown = block ? mremap(block, old_bytes, new_bytes, MREMAP_MAYMOVE)
                        : mmap(nullptr, new_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return grown == MAP_FAILED ? nullptr : grown;
}

void free_block(void* block, size_t bytes) {
    if (block) (void)munmap(block, bytes);
}

}  // namespace qov
