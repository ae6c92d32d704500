// Memory blocks by VirtualAlloc and VirtualFree: committed pages of their own. A block
// that grows is copied into a new one (the lists double, so each byte is copied about
// once).
#include <string.h>
#include <windows.h>

#include "platform/memory.h"

namespace qov {

void* resize_block(void* block, size_t old_bytes, size_t new_bytes) {
    void* grown = VirtualAlloc(nullptr, new_bytes, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    if (!grown) return nullptr;
    if (block) {
        memcpy(grown, block, old_bytes < new_bytes ? old_bytes : new_bytes);
        (void)VirtualFree(block, 0, MEM_RELEASE);
    }
    return grown;
}

void free_block(void* block, size_t) {
    if (block) (void)VirtualFree(block, 0, MEM_RELEASE);
}

}  // namespace qov
