// Memory blocks for the lists that grow with the archive (the deferred links and
// directories), taken from the system in whole pages, so that the stub links no
// general allocator. The data path never uses them.
#pragma once
#include <stddef.h>

namespace qov {

// A block of `new_bytes` that keeps the first `old_bytes` of `block` (nullptr: a new
// block); its place may change. nullptr on failure, the old block then stays as it was.
void* resize_block(void* block, size_t old_bytes, size_t new_bytes);
// Gives back a block of `bytes` (nullptr: nothing).
void free_block(void* block, size_t bytes);

}  // namespace qov
