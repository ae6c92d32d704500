// Extraction to disk. A stored path never leads outside the install directory: a drive
// prefix and leading separators are dropped, and a path with a ".." component (or, on
// a system that gives them another meaning, a device name, a final dot or blank, or a
// ':'), or one that passes through a link below the install directory, is not written
// at all. What stands at the target is never opened: a new file is made exclusively,
// an existing entry is replaced by renaming a complete new file over it, and a member
// that fails leaves the entry it would have replaced as it was.
#include "extract/extract.h"

#include <string.h>

#include "extract/shown_name.h"
#include "format/names.h"

namespace qov {

namespace {
// The attribute bits a member from a DOS-like host carries to its file: read-only,
// hidden, system and archive (never the volume label or directory bit).
constexpr unsigned kAppliedAttributes = kAttrReadOnly | kAttrHidden | kAttrSystem | kAttrArchive;
}  // namespace

bool has_parent_component(const char* path) {
    for (const char* p = path; *p;) {
        const char* end = p;
        while (*end && !is_path_separator(*end)) ++end;
        if (end - p == 2 && p[0] == '.' && p[1] == '.') return true;
        p = *end ? end + 1 : end;
    }
    return false;
}

// The stored part of the target: the whole path with X, the file name alone with E.
// Drives and separators are dropped for as long as one of them leads, so that none
// is left at the front ("\C:\x" would otherwise name the root directory).
const char* Extractor::stored_part() const {
    const char* part = rules.with_paths ? archive_.header.name : archive_.header.file_name;
    for (;;) {
        if (part[0] && part[1] == ':')
            part += 2;
        else if (is_path_separator(*part))
            ++part;
        else
            return part;
    }
}

bool Extractor::build_target_path(char* target, size_t size) const {
    const char* part = stored_part();
    const size_t directory = strlen(rules.target_directory);
    const size_t stored = strlen(part);
    if (directory + stored >= size) return false;
    memcpy(target, rules.target_directory, directory);
    memcpy(target + directory, part, stored + 1);
    return true;
}

Status Extractor::decide_overwrite(const char* target_path, const FsEntry& entry, int& verdict) {
    const ArchiveHeader& h = archive_.header;
    verdict = entry.kind == FsKind::kMissing && !rules.freshen ? 0 : 1;
    if (verdict == 0) return Status::kOk;  // the common case: nothing to tell
    const ShownName shown(target_path);
    if (entry.kind == FsKind::kMissing) {
        dialogue_.print("%-12s does not exist, ", shown.text());
        return Status::kOk;
    }
    if (rules.only_new) {
        dialogue_.print("%-12s exists, ", shown.text());
        return Status::kOk;
    }
    const bool same_or_newer = h.timestamp <= entry.dos_time;
    if (!rules.skip_time_check && (rules.freshen || rules.update) && same_or_newer) {
        dialogue_.print("%-12s is same or newer, ", shown.text());
        return Status::kOk;
    }
    verdict = 0;
    if (rules.overwrite_without_asking) return Status::kOk;
    dialogue_.print(same_or_newer ? "%-12s is same or newer, " : "%-12s exists, ", shown.text());
    dialogue_.print("Overwrite? ");
    bool yes = false;
    const Status s = dialogue_.ask_yes_no(yes);
    verdict = yes ? 0 : -1;
    return s;
}

// The target could not be opened: reported, counted, and the data skipped.
bool Extractor::refuse_target(const char* target_path) {
    clear_output();
    dialogue_.print("Can't open %s\n", ShownName(target_path).text());
    skip_member();
    count_error();
    return false;
}

// The member's path leads out of the install directory: through "..", a name the
// system gives another meaning, or a link below the install directory.
void Extractor::refuse_outside() {
    tell_outside(archive_.header.name);
    archive_.stream.skip(archive_.header.compressed_size);
}

void Extractor::tell_outside(const char* name) {
    dialogue_.print("Path outside target directory, ");
    tell_skipped(name);
    count_error();
}

void Extractor::clear_output() {
    output_handle_ = -1;
    output_held_ = verdict_held_ = false;
    output_path_[0] = 0;
    output_name_[0] = 0;
    temporary_name_[0] = 0;
}

// A target that does not exist is made with exclusive creation, which never opens
// what may have appeared meanwhile, a link included. One that exists (a file, a link,
// a special file) is not opened at all: the new file is written beside it under a name
// of its own and renamed over it once complete, so that the entry is replaced and
// whatever it pointed to is left alone. Who may replace it is who could open it for
// writing; a file keeps its permission bits.
bool Extractor::open_output(const char* target_path, const TargetPath& target, const FsEntry& entry) {
    FileSystem& fs = fs_.system();
    const int directory = fs_.directory();
    if (output_handle_ >= 0) return true;  // made at once
    if (entry.kind == FsKind::kMissing) {
        output_handle_ = fs.create_new(directory, target.name());
        temporary_name_[0] = 0;
    } else if (entry.kind == FsKind::kDirectory || !entry.writable) {
        return refuse_target(target_path);
    } else {
        const unsigned permissions = entry.kind == FsKind::kFile ? entry.permissions : 0;
        output_handle_ = fs.create_temporary(directory, permissions, temporary_name_);
    }
    if (output_handle_ < 0) return refuse_target(target_path);
    take_output(target_path, target);
    return true;
}

void Extractor::take_output(const char* target_path, const TargetPath& target) {
    output_directory_ = fs_.directory();
    // Both fit: the target path and the name come from texts of kPathSize.
    memcpy(output_path_, target_path, strlen(target_path) + 1);
    memcpy(output_name_, target.name(), strlen(target.name()) + 1);
    if (!temporary_name_[0]) hold_if_small();
}

// Where the target's directory exists and a missing target would be written whatever
// the rules, the file is made at once: exclusive creation is itself the test that
// nothing stands there. False when something does, or the creation failed for another
// reason; the decision then looks at what is there.
bool Extractor::create_at_once(const char* target_path, const TargetPath& target) {
    if (rules.freshen || !*target.name()) return false;
    output_handle_ = fs_.system().create_new(fs_.directory(), target.name());
    if (output_handle_ < 0) return false;
    temporary_name_[0] = 0;
    take_output(target_path, target);
    return true;
}

// A small new file is held in memory, and written by the system while the next member
// is decoded. Its last match may run past its size: all of its bytes fit.
void Extractor::hold_if_small() {
    output_held_ = archive_.header.original_size <= kFsHeldBytes - kMaxMatch && rules.hold_small_files &&
                   fs_.system().hold(output_handle_, output_directory_, output_name_);
}

// From a held file's first write on, what is printed is held too: it stands only once
// the file is written, and a write that fails takes the output back to where the
// failure would have been seen had the file been written at once. The file in hand
// was written meanwhile (a small member's bytes come after its first window's
// decoding).
Status Extractor::hold_verdict() {
    if (!output_held_ || verdict_held_) return Status::kOk;
    const Status s = settle_writes();
    if (!ok(s)) return s;
    dialogue_.hold();
    verdict_held_ = true;
    held_write_count_ = 0;
    held_bytes_ = 0;
    handed_.written = ~size_t{0};  // not handed over yet
    return Status::kOk;
}

// Each write of the held file (and the end of an empty file's data pass) marks where
// the output stands before it.
Status Extractor::note_held_write() {
    const Status s = hold_verdict();
    if (!ok(s) || !output_held_ || held_write_count_ == kHeldWrites) return s;
    held_writes_[held_write_count_++] = {held_bytes_, dialogue_.held_length(), error_count};
    return Status::kOk;
}

// The output goes back to where it stood at the write that the failure came in (the
// last that began at or before the bytes that went out; the hand-over, when all went
// out and the close failed), and the file goes.
Status Extractor::take_back_to_failure(size_t written) {
    const HeldMark* mark = &handed_;
    if (written < handed_.written && held_write_count_ > 0) {
        unsigned k = held_write_count_ - 1;
        while (k > 0 && held_writes_[k].written > written) --k;
        mark = &held_writes_[k];
    }
    dialogue_.end_hold(mark->text);
    error_count = mark->errors;
    abandon_output();
    return Status::kWriteFailed;
}

// A held file whose data pass ends in an error (damaged data, a request to stop) had
// its bytes so far written before the error, writing in turn: they go out now, and a
// write that fails is the reason the run ends, where it failed.
Status Extractor::write_out_held(Status reason) {
    if (ok(reason) || !output_held_ || !verdict_held_) return reason;
    size_t written = 0;
    return fs_.system().write_held_now(output_handle_, written) ? reason : take_back_to_failure(written);
}

Status Extractor::settle_writes() {
    if (!handed_over_) {
        dialogue_.end_hold(Dialogue::kShowAllHeld);  // nothing held outlives its file
        return Status::kOk;
    }
    handed_over_ = false;
    size_t written = 0;
    if (!fs_.system().settle(written)) return take_back_to_failure(written);
    dialogue_.end_hold(Dialogue::kShowAllHeld);
    return Status::kOk;
}

void Extractor::print_extracting_line() {
    const ArchiveHeader& h = archive_.header;
    const ShownName name(h.name);
    if (!equal_ignoring_case(h.name, output_path_))
        dialogue_.print("Extracting %-12s to %s, ", name.text(), ShownName(output_path_).text());
    else
        dialogue_.print("Extracting %s, ", name.text());
    if (rules.long_messages) {
        const bool foreign_binary = !is_dos_like_host(h.host_os) && h.file_type == kTypeBinary;
        dialogue_.print(foreign_binary ? ", Binary file from another OS!\n" : "\n");
        note_damaged_record("\n");
        dialogue_.print(h.method == kMethodStored ? "Unstoring     " : "Uncompressing ");
    }
}

// Time stamp and read-only bit (or, with the Unix record, mode and exact time) go on
// the open file, after every byte is written and before it takes its final name; a
// close that fails loses what was written: it is a failed write. A replacement takes
// the final name only when its data was sound; with a CRC error the file it was to
// replace stays and the damaged copy goes. `kept` is false when the target was not
// written after all.
Status Extractor::finish_target(bool& kept) {
    const ArchiveHeader& h = archive_.header;
    FileSystem& fs = fs_.system();
    kept = true;
    const int handle = output_handle_;
    const bool held = output_held_;
    output_handle_ = -1;
    if (record_applies()) {
        apply_record_to_file(handle);
    } else {
        (void)fs.set_time(handle, h.timestamp);
        if (is_dos_like_host(h.host_os)) (void)fs.set_attributes(handle, h.file_mode & kAppliedAttributes);
    }
    if (!fs.close(handle)) return Status::kWriteFailed;
    if (held) {
        handed_over_ = handed_this_member_ = true;
        handed_ = {held_bytes_, dialogue_.held_length(), error_count};
    }
    if (temporary_name_[0]) {
        if (!crc_ok_) {
            (void)fs.remove(output_directory_, temporary_name_);
        } else if (fs.rename(output_directory_, temporary_name_, output_name_) != 0) {
            (void)fs.remove(output_directory_, temporary_name_);
            dialogue_.print("Can't open %s\n", ShownName(output_path_).text());
            count_error();
            kept = false;
        }
    }
    clear_output();
    return Status::kOk;
}

// A directory member's attribute bits go on the directory it names; with the Unix
// record its mode and time wait for the end of the walk.
Status Extractor::finish_directory(const char* target_path, const TargetPath& target) {
    const ArchiveHeader& h = archive_.header;
    if (record_applies()) {
        defer_directory(target_path, target);
        return Status::kOk;
    }
    const unsigned attributes = h.file_mode & kAppliedAttributes;
    if (!is_dos_like_host(h.host_os) || attributes == 0 || !*target.name()) return Status::kOk;
    FileSystem& fs = fs_.system();
    FsOpenFailure why;
    const int directory = fs.open_directory(fs_.directory(), target.name(), false, why);
    if (directory < 0) return Status::kOk;
    (void)fs.set_directory_attributes(directory, attributes);
    fs.close_directory(directory);
    return Status::kOk;
}

// A member that handed no file over waits for the one in hand before the next
// member, so that what is printed meanwhile stays one member's.
Status Extractor::extract_member(bool& extracted) {
    begin_chain_member();
    handed_this_member_ = false;
    Status s = write_out_held(extract_one(extracted));
    end_chain_member();
    if (!handed_this_member_ || !ok(s)) {
        const Status written = settle_writes();
        if (!ok(written)) s = written;
    }
    return s;
}

Status Extractor::extract_one(bool& extracted) {
    const ArchiveHeader& h = archive_.header;
    extracted = false;
    if (refuse_member()) return Status::kOk;
    if (has_parent_component(stored_part()) || (kSystemReservesNames && has_reserved_component(stored_part())))
        return refuse_outside(), Status::kOk;
    const bool directory_member = h.file_type == kTypeDirectory;
    char target_path[kPathSize];
    TargetPath target;
    if (!build_target_path(target_path, sizeof target_path) ||
        !target.assign(target_path, strlen(rules.target_directory), directory_member)) {
        dialogue_.print("Can't open %s", ShownName(rules.target_directory).text());
        dialogue_.print("%s\n", ShownName(stored_part()).text());
        skip_member();
        count_error();
        return Status::kOk;
    }
    // What stands at the target, as far as the directories on the way exist. A link
    // member writes nothing now: where its directory leads is checked where the link
    // is made, after the walk.
    const bool link_member = is_link_member();
    size_t stopped;
    const WalkStop stop = fs_.walk(target, false, stopped);
    if (stop == WalkStop::kLink && !link_member) return refuse_outside(), Status::kOk;
    FsEntry entry;
    if (stop == WalkStop::kReached && !directory_member && !link_member && create_at_once(target_path, target)) {
        entry.kind = FsKind::kMissing;
    } else {
        // What stands there may be the file in hand, and what follows may change the
        // file system or ask: the file in hand is settled first.
        const Status s = settle_writes();
        if (!ok(s)) return s;
        if (stop == WalkStop::kReached && *target.name())
            entry = fs_.system().examine(fs_.directory(), target.name());
        else if (stop == WalkStop::kReached)
            entry.kind = FsKind::kDirectory;  // the install directory itself
    }
    if (directory_member && entry.kind == FsKind::kLink) return refuse_outside(), Status::kOk;
    if (link_member && !link_allowed()) return Status::kOk;

    int verdict;
    Status s = decide_overwrite(target_path, entry, verdict);
    if (!ok(s)) return s;
    if (verdict != 0) {
        skip_member();
        return Status::kOk;
    }
    if (link_member) {
        // Who may replace an existing file is who could write it, as for a file member;
        // the name is not touched until the link is made (unix_record.cpp).
        if (entry.kind != FsKind::kMissing && entry.kind != FsKind::kDirectory && !entry.writable)
            return refuse_target(target_path), Status::kOk;
        link_target_.reset();
        link_capture_ = &link_target_;
    } else if ((entry.kind == FsKind::kMissing && output_handle_ < 0) || directory_member) {
        Made made;
        s = ensure_directories(target_path, target, directory_member, made);
        if (!ok(s)) return s;
        if (made == Made::kOutside) return refuse_outside(), Status::kOk;
        if (made != Made::kMade) {
            if (!directory_member) return refuse_target(target_path), Status::kOk;
            // A directory that was not made is not extracted; a failure is an error.
            skip_member();
            if (made == Made::kFailed) count_error();
            return Status::kOk;
        }
    }
    // A chained member whose chain broke writes nothing (a file made at once goes).
    if (!directory_member) {
        bool ready;
        s = chain_ready(ready);
        if (!ok(s) || !ready) {
            link_capture_ = nullptr;
            abandon_output();
            return s;
        }
    }
    if (directory_member || link_member) {
        memcpy(output_path_, target_path, sizeof output_path_);
        print_extracting_line();
        output_path_[0] = 0;
        s = process_member_data();
        link_capture_ = nullptr;
        if (!ok(s)) return s;
        if (link_member) return defer_link(target_path, entry.kind != FsKind::kMissing, extracted), Status::kOk;
        s = finish_directory(target_path, target);
        if (!ok(s)) return s;
        extracted = true;
        return Status::kOk;
    }
    if (!open_output(target_path, target, entry)) return Status::kOk;
    if (!output_held_) {
        s = settle_writes();  // a file written here waits for the one in hand
        if (!ok(s)) return s;
    }
    print_extracting_line();
    s = process_member_data();
    if (!ok(s)) return s;
    bool kept;
    s = finish_target(kept);
    if (!ok(s)) return s;
    extracted = kept;
    return Status::kOk;
}

void Extractor::abandon_output() {
    FileSystem& fs = fs_.system();
    if (output_handle_ >= 0) fs.discard(output_handle_);
    if (output_name_[0]) (void)fs.remove(output_directory_, temporary_name_[0] ? temporary_name_ : output_name_);
    clear_output();
}

}  // namespace qov
