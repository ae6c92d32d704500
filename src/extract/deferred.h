// Deferred work of an extraction: the symbolic links, made after every other member,
// and the directories whose mode and time are applied after the walk, deepest first.
// Each list grows with the archive, on the heap, up to a bound; add() refuses an entry
// beyond it and the caller tells the user. Entries keep their texts (target path,
// stored name, link target) in one growing block of their own.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/unix_record.h"

namespace qov {

constexpr size_t kMaxDeferredEntries = 131072;
constexpr size_t kMaxDeferredTextBytes = size_t{32} << 20;
// Depths beyond this sort as this deep (a path of 512 bytes has fewer separators).
constexpr size_t kMaxPathDepth = 512;

struct DeferredEntry {
    UnixRecord record;
    uint16_t base_length;  // length of the install directory at the front of the path
    bool replace;          // a file or link of the name may be replaced
    uint32_t path_at;      // offsets of the texts in the list's text block
    uint32_t name_at;
    uint32_t text_at;
};

class DeferredList {
public:
    DeferredList() = default;
    ~DeferredList();
    DeferredList(const DeferredList&) = delete;
    DeferredList& operator=(const DeferredList&) = delete;

    // False, with nothing added, when the bound is reached or the heap is exhausted.
    // The texts are copied; `text` may be empty.
    bool add(const DeferredEntry& entry, const char* path, const char* name, const char* text);
    size_t count() const { return count_; }
    const DeferredEntry& at(size_t k) const { return entries_[k]; }
    const char* path(const DeferredEntry& e) const { return texts_ + e.path_at; }
    const char* name(const DeferredEntry& e) const { return texts_ + e.name_at; }
    const char* text(const DeferredEntry& e) const { return texts_ + e.text_at; }
    // Orders the entries by the depth of their paths, deepest first; entries of the
    // same depth keep their order.
    void sort_deepest_first();
    // Empties the list and gives its memory back.
    void clear();

private:
    size_t depth_of(const DeferredEntry& e) const;
    bool append_text(const char* text, uint32_t& at);

    DeferredEntry* entries_ = nullptr;
    size_t count_ = 0;
    size_t capacity_ = 0;
    char* texts_ = nullptr;
    size_t text_used_ = 0;
    size_t text_capacity_ = 0;
};

// The number of directory separators in a path.
size_t path_depth(const char* path);

}  // namespace qov
