// The deferred list: each entry followed by its two texts, on a boundary of the
// entry's alignment, in one block that doubles as it fills, up to the bounds.
#include "extract/deferred.h"

#include <string.h>

#include "format/names.h"
#include "platform/memory.h"

namespace qov {

namespace {

constexpr size_t kFirstBytes = 4096;
constexpr size_t kAlignment = alignof(DeferredEntry);

}  // namespace

DeferredList::~DeferredList() { clear(); }

void DeferredList::clear() {
    free_block(block_, capacity_);
    block_ = nullptr;
    used_ = capacity_ = count_ = deepest_ = 0;
}

const char* DeferredList::text(const DeferredEntry& e) {
    // The second text has no stored offset: it begins right behind the path's terminator.
    const char* p = path(e);
    return p + strlen(p) + 1;
}

bool DeferredList::add(const DeferredEntry& entry, const char* path, const char* text) {
    const size_t path_bytes = strlen(path) + 1;
    const size_t text_bytes = strlen(text) + 1;
    // Rounding up keeps the next entry aligned at used_: with an alignment of 8, 61 bytes become
    // (61 + 7) & ~7 = 64.
    const size_t bytes = (sizeof(DeferredEntry) + path_bytes + text_bytes + kAlignment - 1) & ~(kAlignment - 1);
    const size_t needed = used_ + bytes;
    // Both bounds are tested before anything changes, which also keeps the doubling below from
    // overflowing.
    if (count_ == kMaxDeferredEntries || needed > kMaxDeferredBytes) return false;
    if (needed > capacity_) {
        size_t next = capacity_ ? capacity_ : kFirstBytes;
        while (next < needed) next *= 2;
        if (next > kMaxDeferredBytes) next = kMaxDeferredBytes;
        // The block may move when it grows, so entry and text pointers got earlier must not be
        // used after an add.
        void* grown = resize_block(block_, capacity_, next);
        if (!grown) return false;
        block_ = static_cast<char*>(grown);
        capacity_ = next;
    }
    DeferredEntry* e = reinterpret_cast<DeferredEntry*>(block_ + used_);
    *e = entry;
    const size_t depth = path_depth(path);
    e->depth = static_cast<uint16_t>(depth < kMaxPathDepth ? depth : kMaxPathDepth);
    // next() steps by this size to reach the following entry, so it has to include the padding.
    e->size = static_cast<uint32_t>(bytes);
    char* texts = reinterpret_cast<char*>(e + 1);
    memcpy(texts, path, path_bytes);
    memcpy(texts + path_bytes, text, text_bytes);
    used_ = needed;
    ++count_;
    if (e->depth > deepest_) deepest_ = e->depth;
    return true;
}

size_t path_depth(const char* path) {
    size_t depth = 0;
    // Leading and doubled separators count too: where '/' is one, "/a//b" has depth 3.
    for (; *path; ++path)
        if (is_path_separator(*path)) ++depth;
    return depth;
}

}  // namespace qov
