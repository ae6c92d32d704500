// The file-system layer of extraction: every file-system operation of the extraction
// path goes through it. Paths keep the extractor's own form inside (backslash
// separators, as the header reader makes them, perhaps a drive prefix); a target is
// turned into the system's form once (TargetPath) and then walked directory by
// directory on open directory handles. A path that does not fit is never cut: the
// call fails. `long_names` tells whether names are used as stored (a file system that
// takes long names) or in the upper-cased short form.
//
// The walk keeps the chain of directories it opened, from the start of the path down
// to the last target's directory, from one member to the next: a member in the same
// directory as the one before costs no lookup at all, and one in a sibling directory
// costs the opening of that directory alone. The components of the install directory
// are the user's choice and are followed as given; those of the stored path below it
// are opened without following a link, and a link there stops the walk.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/file_system.h"

namespace qov {

constexpr size_t kPathSize = 512;
// No file made in a directory has been seen yet (FsLayer::new_file_mode).
constexpr unsigned kFsNotSeen = kFsModeKept - 1;

// The system's form of a stored path: separators become the system's, a drive prefix
// is dropped where it names nothing. False when it does not fit.
bool fs_system_path(const char* path, char* out, size_t size);
// The length of the root at the start of a Windows path: "C:\" 3, "C:" 2 (the drive's
// current directory), "\" 1, "\\server\share\" through the share, 0 for a relative
// path. Pure: tested on every system, used on Windows.
size_t windows_root_length(const char* text);

// A target in the system's form, split into its directory part and its last name.
struct TargetPath {
    char text[kPathSize];
    size_t dropped = 0;       // characters of the stored form dropped at the front (a drive)
    size_t install_end = 0;   // components that end at or before this offset are the install directory's
    size_t directory_end = 0; // text[0, directory_end) is the directory that holds the target
    size_t leaf = 0;          // offset of the target's own name (empty for the directory itself)

    // From the stored form of the target and the length of the install directory in
    // it; a directory member's trailing separators are not part of its name. False when
    // it does not fit.
    bool assign(const char* stored, size_t install_length, bool directory_member);
    const char* name() const { return text + leaf; }
    // The offset in the stored form that corresponds to `offset` here.
    size_t stored_offset(size_t offset) const { return offset + dropped; }
};

// Where a walk stopped.
enum class WalkStop : uint8_t {
    kReached,       // every directory is open
    kMissing,       // a component does not exist (and was not to be made)
    kLink,          // a component below the install directory is a link
    kNotDirectory,  // a component is something other than a directory
    kFailed,        // a component could not be opened or made
};

class FsLayer {
public:
    explicit FsLayer(FileSystem& fs) : fs_(fs) {}
    ~FsLayer() { close_directories(); }
    FsLayer(const FsLayer&) = delete;
    FsLayer& operator=(const FsLayer&) = delete;

    // Names are kept long and as stored on this system; switch J can still clear it.
    bool long_names = true;

    FileSystem& system() { return fs_; }
    // Upper-cases the ASCII letters in place when long names are not in use.
    void fold_case(char* text) const;

    // True when the path (in the extractor's form, as the user typed it; links are
    // followed) names a directory that exists.
    bool is_directory(const char* path);

    // Opens the directories of the target's directory part, reusing what the chain
    // holds; with `make`, a missing component is made. On a stop, `stopped_end` is the
    // end offset of the component it stopped at.
    WalkStop walk(const TargetPath& target, bool make, size_t& stopped_end);
    // The handle of the deepest open directory: the target's directory after kReached.
    int directory() const { return depth_ ? levels_[depth_ - 1].handle : kFsWorkingDirectory; }
    // The permission bits of the first file made in that directory (as long as it is
    // held), kFsNotSeen until one is noted: every file made there alike gets the same.
    unsigned& new_file_mode() { return depth_ ? levels_[depth_ - 1].new_file_mode : working_new_file_mode_; }
    // Closes every directory of the chain.
    void close_directories();

private:
    struct Level {
        size_t end;  // offset in held_ behind the component
        int handle;
        unsigned new_file_mode;
    };
    static constexpr size_t kMaxDepth = kPathSize / 2 + 1;

    void keep_common_part(const TargetPath& target, size_t end);
    bool push(const TargetPath& target, size_t start, size_t end, bool make, WalkStop& stop);

    FileSystem& fs_;
    Level levels_[kMaxDepth];
    size_t depth_ = 0;
    char held_[kPathSize] = "";  // the path of the chain, as far as it is open
    size_t held_install_end_ = 0;
    unsigned working_new_file_mode_ = kFsNotSeen;  // of the working directory
};

}  // namespace qov
