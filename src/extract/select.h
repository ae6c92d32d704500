// File selection: the file specifications of the run, each kept once, and the test of
// each member against them. A specification's path part (up to its last backslash,
// '/' or ':') must equal the member's directory part when given, or always with
// match_with_path; its pattern part is matched against the member's file name.
#pragma once
#include <stddef.h>

#include "archive/header.h"
#include "extract/fs/fs.h"

namespace qov {

constexpr size_t kMaxSpecs = 64;

class Selection {
public:
    // Switch P: the path part must always match.
    bool match_with_path = false;

    // Appends a copy of the file pattern (cut to a path's size) unless an equal one
    // (ignoring ASCII case) is there already or the list is full.
    void add(const char* spec);
    // 1-based index of the entry equal to the text ignoring ASCII case, 0 when none.
    size_t find(const char* spec) const;
    // 1-based index of the first entry that selects the member, 0 when none.
    size_t select(const ArchiveHeader& member) const;
    // True when the entry of the 1-based index selects the member.
    bool selects(size_t index, const ArchiveHeader& member) const;
    size_t count() const { return count_; }

private:
    char specs_[kMaxSpecs][kPathSize];
    size_t count_ = 0;
};

}  // namespace qov
