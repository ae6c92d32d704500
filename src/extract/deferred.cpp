// The deferred lists: entries and their texts in two blocks that double as they fill,
// up to the bounds.
#include "extract/deferred.h"

#include <stdlib.h>
#include <string.h>

#include "format/names.h"

namespace qov {

namespace {

constexpr size_t kFirstEntries = 64;
constexpr size_t kFirstTextBytes = 4096;

// Grows a block to hold `needed` items of `size` bytes, doubling up to `limit` items.
bool grow(void*& block, size_t& capacity, size_t needed, size_t first, size_t limit, size_t size) {
    if (needed <= capacity) return true;
    if (needed > limit) return false;
    size_t next = capacity ? capacity : first;
    while (next < needed) next *= 2;
    if (next > limit) next = limit;
    void* grown = realloc(block, next * size);
    if (!grown) return false;
    block = grown;
    capacity = next;
    return true;
}

}  // namespace

DeferredList::~DeferredList() { clear(); }

void DeferredList::clear() {
    free(entries_);
    free(texts_);
    entries_ = nullptr;
    texts_ = nullptr;
    count_ = capacity_ = text_used_ = text_capacity_ = 0;
}

bool DeferredList::append_text(const char* text, uint32_t& at) {
    const size_t n = strlen(text) + 1;
    void* block = texts_;
    if (!grow(block, text_capacity_, text_used_ + n, kFirstTextBytes, kMaxDeferredTextBytes, 1)) return false;
    texts_ = static_cast<char*>(block);
    memcpy(texts_ + text_used_, text, n);
    at = static_cast<uint32_t>(text_used_);
    text_used_ += n;
    return true;
}

bool DeferredList::add(const DeferredEntry& entry, const char* path, const char* name, const char* text) {
    void* block = entries_;
    if (!grow(block, capacity_, count_ + 1, kFirstEntries, kMaxDeferredEntries, sizeof(DeferredEntry)))
        return false;
    entries_ = static_cast<DeferredEntry*>(block);
    const size_t text_mark = text_used_;
    DeferredEntry e = entry;
    if (!append_text(path, e.path_at) || !append_text(name, e.name_at) || !append_text(text, e.text_at)) {
        text_used_ = text_mark;
        return false;
    }
    entries_[count_++] = e;
    return true;
}

size_t path_depth(const char* path) {
    size_t depth = 0;
    for (; *path; ++path)
        if (is_path_separator(*path)) ++depth;
    return depth;
}

// A counting sort by depth: stable, and linear in the number of entries.
void DeferredList::sort_deepest_first() {
    if (count_ < 2) return;
    static constexpr size_t kDepths = kMaxPathDepth + 1;
    size_t starts[kDepths + 1] = {};
    for (size_t k = 0; k < count_; ++k) ++starts[kDepths - 1 - depth_of(entries_[k])];
    for (size_t d = 0, sum = 0; d <= kDepths; ++d) {
        const size_t n = d < kDepths ? starts[d] : 0;
        starts[d] = sum;
        sum += n;
    }
    DeferredEntry* sorted = static_cast<DeferredEntry*>(malloc(count_ * sizeof(DeferredEntry)));
    if (!sorted) return;  // the order stays as it was: times may be off, nothing else
    for (size_t k = 0; k < count_; ++k) sorted[starts[kDepths - 1 - depth_of(entries_[k])]++] = entries_[k];
    free(entries_);
    entries_ = sorted;
    capacity_ = count_;
}

size_t DeferredList::depth_of(const DeferredEntry& e) const {
    const size_t d = path_depth(path(e));
    return d < kMaxPathDepth ? d : kMaxPathDepth;
}

}  // namespace qov
