// Applying the Unix record: permission bits and exact times of files, directories
// deferred to the end of the walk (deepest first, so that writing their contents
// does not undo their times and a mode that forbids writing comes last), and
// symbolic links made after every other member, only where they stay inside the
// install directory, never through a link and never over one without the overwrite
// rules. Assumes on entry that the header reader checked the record (CRC-32, ranges,
// type against the header).
#include "extract/unix_record.h"

#include <string.h>

#include "extract/extract.h"
#include "extract/shown_name.h"
#include "format/names.h"

namespace qov {

unsigned applied_mode(const UnixRecord& record, unsigned creation_mask) {
    return record.mode & kUnixAccessBits & ~creation_mask;
}

namespace {

enum Component { kNothing, kName, kParent };

// The component of a path that begins at `p` and ends at a separator ('/', and '\'
// too when `stored`) or at the end, where `p` is left: nothing ("" or "."), a name, or
// "..".
Component next_component(const char*& p, bool stored) {
    const char* start = p;
    while (*p && *p != '/' && !(stored && *p == '\\')) ++p;
    const size_t n = static_cast<size_t>(p - start);
    if (n == 0 || (n == 1 && start[0] == '.')) return kNothing;
    return n == 2 && start[0] == '.' && start[1] == '.' ? kParent : kName;
}

}  // namespace

bool link_stays_inside(const char* link_path, const char* target) {
    if (!*target || *target == '/') return false;
    // How many "../" the target may climb: the names of the link's directory, that is
    // of its path less the last, the link's own.
    long room = -1;
    for (const char* p = link_path;; ++p) {
        if (next_component(p, true) == kName) ++room;
        if (!*p) break;
    }
    bool past_front = false;
    for (const char* p = target;; ++p) {
        const Component c = next_component(p, false);
        if (c == kParent && (past_front || --room < 0)) return false;
        if (c == kName) past_front = true;
        if (!*p) break;
    }
    return true;
}

void LinkCapture::take(const uint8_t* data, size_t n) {
    if (n > kMaxLinkTarget - length) {
        overflow = true;
        n = kMaxLinkTarget - length;
    }
    memcpy(text + length, data, n);
    length += n;
    text[length] = 0;
}

// --- The Extractor's side -------------------------------------------------------

bool Extractor::record_applies() const { return archive_.header.has_unix_record(); }

bool Extractor::is_link_member() const {
    return record_applies() && archive_.header.unix_record.type == UnixType::kSymbolicLink;
}

void Extractor::note_damaged_record(const char* ending) {
    if (rules.long_messages && archive_.header.unix_state == ArchiveHeader::Record::kDamaged)
        dialogue_.print("Damaged Unix record ignored%s", ending);
}

// Setting a file's permission bits to those it has changes nothing, and every file made
// in place in one directory gets the bits the first one got (the same request, umask
// and default access list): a file whose bits are already the member's keeps them,
// one call less for most files of a tree.
void Extractor::apply_record_to_file(int handle) {
    const UnixRecord& r = archive_.header.unix_record;
    unsigned mode = applied_mode(r, rules.creation_mask);
    if (!temporary_name_[0]) {
        unsigned& made = fs_.new_file_mode();
        if (made == kFsNotSeen) made = fs_.system().mode_of(handle);
        if (made == mode) mode = kFsModeKept;
    }
    (void)fs_.system().set_mode_and_time(handle, mode, r.seconds, r.nanoseconds);
}

// Puts the member on the deferred list with its record; false, the user told and an
// error counted, when the list is full.
bool Extractor::defer(const char* target_path, bool link, bool replace, const char* text) {
    const ArchiveHeader& h = archive_.header;
    const DeferredEntry e = {h.unix_record, static_cast<uint16_t>(strlen(rules.target_directory)), link, replace, 0, 0};
    if (deferred_.add(e, target_path, text)) return true;
    dialogue_.print(link ? "Too many symbolic links, Skipped %s\n" : "Too many directories, mode and time not restored: %s\n",
                    ShownName(h.name).text());
    count_error();
    return false;
}

void Extractor::defer_directory(const char* target_path, const TargetPath& target) {
    // The install directory itself is the user's: no member changes its mode.
    if (*target.name()) (void)defer(target_path, false, false, "");
}

// Whether a link member may be extracted: a system without symbolic links makes none;
// under command E, which drops directories, a relative target would mean something
// else; and a target longer than a system takes is refused. The member is skipped
// otherwise.
bool Extractor::link_allowed() {
    const ArchiveHeader& h = archive_.header;
    if (!kSystemMakesLinks) {
        dialogue_.print("Symbolic link not made on this system, ");
        skip_member();
        return false;
    }
    if (!rules.with_paths) {
        dialogue_.print("Symbolic link needs command X, ");
        skip_member();
        return false;
    }
    if (h.original_size > kMaxLinkTarget || (h.method == kMethodStored && h.compressed_size > kMaxLinkTarget)) {
        dialogue_.print("Link target too long, ");
        skip_member();
        count_error();
        return false;
    }
    return true;
}

// After a link member's data pass (its target text taken, checked by its CRC-32): the
// link goes on the list that finish_deferred makes, replacing what stood at its name
// (by the overwrite rules, decided before) only when something did.
void Extractor::defer_link(const char* target_path, bool existed, bool& extracted) {
    if (!crc_ok_) return;  // "Data error!" was told and counted
    if (link_target_.overflow || strlen(link_target_.text) != link_target_.length) {
        dialogue_.print("Can't make link %s\n", ShownName(target_path).text());
        count_error();
        return;
    }
    extracted = defer(target_path, true, existed, link_target_.text);
}

// Walks to the directory that holds a link entry's path (after kReached the handle is
// fs_.directory() and the link's name where.name()), or into a directory entry's own
// directory (the handle is then the directory's). The walk follows no link below the
// install directory.
WalkStop Extractor::reach(const DeferredEntry& e, TargetPath& where) {
    size_t stopped;
    if (!where.assign(DeferredList::path(e), e.base_length, !e.link)) return WalkStop::kFailed;
    if (!e.link) where.directory_end = where.leaf = strlen(where.text);
    return fs_.walk(where, false, stopped);
}

// The link is made at the handle of its directory, never through a link. Messages
// name it by its stored path (the member's name less a drive and leading separators).
void Extractor::make_deferred_link(const DeferredEntry& e) {
    const char* path = DeferredList::path(e);
    const char* name = path + e.base_length;
    const char* target = DeferredList::text(e);
    if (!link_stays_inside(path + e.base_length, target)) return tell_outside(name);
    TargetPath where;
    const WalkStop stop = reach(e, where);
    if (stop == WalkStop::kLink) return tell_outside(name);
    LinkResult made = LinkResult::kFailed;
    if (stop == WalkStop::kReached && *where.name())
        made = fs_.system().make_link_at(fs_.directory(), where.name(), target, e.replace, e.record.seconds,
                                         e.record.nanoseconds);
    const ShownName shown(path);
    if (made == LinkResult::kExists) {
        // Something took the name after the link's member: a later member, which stays.
        dialogue_.print("%-12s exists, ", shown.text());
        tell_skipped(name);
    } else if (made == LinkResult::kFailed) {
        dialogue_.print("Can't make link %s\n", shown.text());
        count_error();
    }
}

// The links first, then the directories depth by depth, the deepest first. A
// directory is opened by the walk, as a member's directories are; its time goes first,
// then its mode. One that can't be reached keeps its time, as for any time stamp that
// can't be set.
Status Extractor::finish_deferred() {
    for (size_t pass = deferred_.deepest() + 2; pass-- > 0;)
        for (const DeferredEntry* e = deferred_.first(); e; e = deferred_.next(e)) {
            if (e->link ? pass != deferred_.deepest() + 1 : e->depth != pass) continue;
            const Status s = dialogue_.poll_break();
            if (!ok(s)) return s;
            TargetPath where;
            if (e->link)
                make_deferred_link(*e);
            else if (reach(*e, where) == WalkStop::kReached)
                (void)fs_.system().set_directory_mode_and_time(fs_.directory(), applied_mode(e->record, rules.creation_mask),
                                                               e->record.seconds, e->record.nanoseconds);
        }
    deferred_.clear();
    return Status::kOk;
}

}  // namespace qov
