// The directory walk of a member: every directory of the target's directory part has
// to exist (for a directory member the target is one too). The walk itself runs on
// open directory handles in the file-system layer; here are the question, the making
// of what is missing and the messages.
#include <string.h>

#include "extract/extract.h"
#include "extract/shown_name.h"
#include "format/names.h"

namespace qov {

Status Extractor::ensure_directories(const char* target_path, const TargetPath& target, bool directory_member,
                                     Made& outcome) {
    bool permitted = rules.make_directories_without_asking;
    const ShownName shown(target_path);
    outcome = Made::kFailed;
    // One question per member, asked before the first directory that is missing.
    const auto ask = [&]() -> Status {
        if (permitted) return Status::kOk;
        dialogue_.print("%s, Create this directory? ", shown.text());
        return dialogue_.ask_yes_no(permitted);
    };
    for (;;) {
        size_t stopped;
        const WalkStop stop = fs_.walk(target, permitted, stopped);
        if (stop == WalkStop::kReached) break;
        if (stop == WalkStop::kMissing && !permitted) {
            const Status s = ask();
            if (!ok(s)) return s;
            if (!permitted) return outcome = Made::kDeclined, Status::kOk;
            continue;
        }
        if (stop == WalkStop::kLink) return outcome = Made::kOutside, Status::kOk;
        // A file in the way names the whole target; a failed creation names the
        // directory.
        if (stop == WalkStop::kNotDirectory)
            dialogue_.print("Can't make directory %s\n", shown.text());
        else
            dialogue_.print("Can't make directory %s\n", ShownName(target_path, target.stored_offset(stopped)).text());
        return Status::kOk;
    }
    if (directory_member && *target.name()) {
        FileSystem& fs = fs_.system();
        const FsEntry entry = fs.examine(fs_.directory(), target.name());
        if (entry.kind == FsKind::kLink) return outcome = Made::kOutside, Status::kOk;
        if (entry.kind == FsKind::kMissing) {
            const Status s = ask();
            if (!ok(s)) return s;
            if (!permitted) return outcome = Made::kDeclined, Status::kOk;
            if (fs.make_directory(fs_.directory(), target.name()) != 0) {
                const size_t end = target.stored_offset(target.leaf + strlen(target.name()));
                dialogue_.print("Can't make directory %s\n", ShownName(target_path, end).text());
                return Status::kOk;
            }
        } else if (entry.kind != FsKind::kDirectory) {
            dialogue_.print("Can't make directory %s\n", shown.text());
            return Status::kOk;
        }
    }
    outcome = Made::kMade;
    return Status::kOk;
}

}  // namespace qov
