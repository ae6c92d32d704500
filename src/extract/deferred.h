// Deferred work of an extraction, in one list: the symbolic links, made after every
// other member, and the directories whose mode and time are applied after the walk,
// deepest first (taken depth by depth: no sort, no second block). The list grows with
// the archive, on the heap, up to a bound; add() refuses an entry beyond it and the caller tells the
// user. An entry and its texts (target path, link target) lie together in one block
// that doubles as it fills.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "format/unix_record.h"

namespace qov {

constexpr size_t kMaxDeferredEntries = 131072;
constexpr size_t kMaxDeferredBytes = size_t{32} << 20;  // entries and texts
// Depths beyond this count as this deep (a path of 512 bytes has fewer separators).
constexpr size_t kMaxPathDepth = 512;

struct DeferredEntry {
    UnixRecord record;
    uint16_t base_length;  // length of the install directory at the front of the path
    bool link;             // a symbolic link (else a directory)
    bool replace;          // a file or link of the name may be replaced
    uint16_t depth;        // separators in the path, at most kMaxPathDepth (set by add)
    uint32_t size;         // bytes of the entry and its texts in the block (set by add)
};

class DeferredList {
public:
    DeferredList() = default;
    ~DeferredList();
    DeferredList(const DeferredList&) = delete;
    DeferredList& operator=(const DeferredList&) = delete;

    // False, with nothing added, when a bound is reached or the heap is exhausted.
    // The texts are copied; `text` may be empty.
    bool add(const DeferredEntry& entry, const char* path, const char* text);
    size_t count() const { return count_; }
    // The entries in the order they were added: the first (nullptr when there is none),
    // and the one behind `e` (nullptr behind the last).
    const DeferredEntry* first() const { return next_at(0); }
    const DeferredEntry* next(const DeferredEntry* e) const {
        return next_at(static_cast<size_t>(reinterpret_cast<const char*>(e) - block_) + e->size);
    }
    // The texts of an entry, which follow it in the block.
    static const char* path(const DeferredEntry& e) { return reinterpret_cast<const char*>(&e + 1); }
    static const char* text(const DeferredEntry& e);
    // The greatest depth of an entry (0 when there is none): the deepest entries come
    // first when the list is taken depth by depth, from this one down to 0.
    size_t deepest() const { return deepest_; }
    // Empties the list and gives its memory back.
    void clear();

private:
    const DeferredEntry* next_at(size_t at) const {
        return at < used_ ? reinterpret_cast<const DeferredEntry*>(block_ + at) : nullptr;
    }

    char* block_ = nullptr;
    size_t used_ = 0;
    size_t capacity_ = 0;
    size_t count_ = 0;
    size_t deepest_ = 0;
};

// The number of directory separators in a path.
size_t path_depth(const char* path);

}  // namespace qov
