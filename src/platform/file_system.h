// FileSystem: the file calls of the extraction path and the opening of the file the
// archive is read from. Every call that writes works inside an open directory on one
// name of it (no separator), so that no path is looked up again for each member and no
// link on the way is followed unless the caller asks for it: a directory is opened
// with or without following a link, an entry is examined without following one, a new
// file is made with exclusive creation (which never opens what is there, a link
// included), an existing file is replaced by a new one renamed over it, and modes,
// exact times and symbolic links are set or made on handles. The POSIX
// form is the real file system; the fuzzing harness puts one in its place that caps
// what may be written and traps a path that leads outside the install directory.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/byte_source.h"

namespace qov {

// The directory separator of the system's paths, whether the system gives some names
// another meaning (devices, a final dot or blank, ':' for a stream), which a member's
// path then must not hold, and whether it makes the symbolic links of the Unix record
// (where it does not, a link member is skipped).
#if defined(_WIN32)
constexpr char kSystemSeparator = '\\';
constexpr bool kSystemReservesNames = true;
constexpr bool kSystemMakesLinks = false;
#else
constexpr char kSystemSeparator = '/';
constexpr bool kSystemReservesNames = false;
constexpr bool kSystemMakesLinks = true;
#endif

// The directory handle of the current working directory; open_directory gives others.
constexpr int kFsWorkingDirectory = -100;
// Room for the name create_temporary makes, terminator included.
constexpr size_t kFsTemporaryNameSize = 32;
// A mode that set_mode_and_time leaves as it is, and that mode_of gives when the
// system can't tell.
constexpr unsigned kFsModeKept = ~0u;
// The largest file whose writes may be held in memory and done by a second thread.
constexpr size_t kFsHeldBytes = 65536;

// What an entry of a directory is, its link not followed; one that can't be examined
// counts as missing.
enum class FsKind : uint8_t { kMissing, kFile, kDirectory, kLink, kSpecial };

struct FsEntry {
    FsKind kind = FsKind::kMissing;
    uint32_t dos_time = 0;      // modification time as a DOS local date and time; 0 when not known
    bool writable = false;      // the user may open it for writing (as root: always)
    unsigned permissions = 0;   // of a file: its permission bits, without set-id and sticky bits
};

// Why a directory could not be opened.
enum class FsOpenFailure : uint8_t { kNone, kMissing, kLink, kNotDirectory, kOther };

// What making a symbolic link came to.
enum class LinkResult : uint8_t { kMade, kExists, kFailed };

class FileSystem {
public:
    // Opens a file for reading as a byte source, nullptr when it can't be opened. The
    // source stays valid until close_source.
    virtual ByteSource* open_source(const char* path) = 0;
    virtual void close_source(ByteSource* source) = 0;

    // Opens the directory `name` inside the directory `at` (a whole path when `at` is
    // kFsWorkingDirectory and `follow_links` is set); a link is followed only with
    // `follow_links`. A handle, or -1 with the reason in `failure`.
    virtual int open_directory(int at, const char* name, bool follow_links, FsOpenFailure& failure) = 0;
    virtual void close_directory(int directory) = 0;
    // -1 on failure, also when the name exists.
    virtual int make_directory(int at, const char* name) = 0;
    // Applies the read-only bit to an open directory (removes every write permission);
    // -1 on failure.
    virtual int set_directory_read_only(int directory) = 0;

    // What the entry is, without opening it or following a link.
    virtual FsEntry examine(int at, const char* name) = 0;
    // Creates a new file for writing; -1 when anything of that name exists (a dangling
    // link too) or it can't be made.
    virtual int create_new(int at, const char* name) = 0;
    // The permission bits of an open file (set-id and sticky bits included), where the
    // system can tell; kFsModeKept where it can't.
    virtual unsigned mode_of(int /*handle*/) { return kFsModeKept; }
    // Creates a new file for writing under a name of its own in the directory, with
    // the given permission bits (exactly, not narrowed by the umask) or, with 0, those
    // of a new file; the name into `name` (kFsTemporaryNameSize bytes). -1 on failure.
    virtual int create_temporary(int at, unsigned permissions, char* name) = 0;
    // False when not every byte could be written.
    virtual bool write(int handle, const uint8_t* data, size_t length) = 0;
    // Whether a line of a text file ends in carriage return and line feed on this
    // system (a line feed alone where it does not).
    virtual bool text_lines_end_in_crlf() const { return false; }
    // Sets the modification and access time of an open file from a DOS local date and
    // time; -1 on failure.
    virtual int set_time(int handle, uint32_t dos_time) = 0;
    // Applies the read-only bit to an open file (removes every write permission); -1
    // on failure.
    virtual int set_read_only(int handle) = 0;
    // Applies the DOS attribute bits (read-only, hidden, system, archive) to an open
    // file; where the system has only the read-only bit, that one. -1 on failure.
    virtual int set_attributes(int handle, unsigned dos_attributes) {
        return (dos_attributes & kDosReadOnlyBit) ? set_read_only(handle) : 0;
    }
    // The same for an open directory.
    virtual int set_directory_attributes(int directory, unsigned dos_attributes) {
        return (dos_attributes & kDosReadOnlyBit) ? set_directory_read_only(directory) : 0;
    }
    // False when the close reports a failure.
    virtual bool close(int handle) = 0;
    // Closes a file that is to be removed: bytes held for it are not written.
    virtual void discard(int handle) { (void)close(handle); }

    // A new file of at most kFsHeldBytes, made by create_new as `name` in `at`, may have
    // its bytes held in memory and its writes, mode, times and close done by a second
    // thread once it is closed, while the caller goes on: true when they will be. Its
    // close then always succeeds; settle tells how it went.
    virtual bool hold(int /*handle*/, int /*at*/, const char* /*name*/) { return false; }
    // Waits for the held file closed last; false when it could not be written whole
    // (it is then removed), with `written` the count of its bytes that went out before
    // the failure (all of them when its close failed). True when there is none.
    virtual bool settle(size_t& /*written*/) { return true; }
    // The bytes held for a file not yet closed go out now, and the file is no longer
    // held; false when not all of them could be written, with `written` the count that
    // went out. True for a file that is not held.
    virtual bool write_held_now(int /*handle*/, size_t& /*written*/) { return true; }
    // Renames `from` over `to` in the same directory, replacing the entry `to` (never
    // what a link there points to); -1 on failure.
    virtual int rename(int at, const char* from, const char* to) = 0;
    // Removes a name that is not a directory; -1 on failure.
    virtual int remove(int at, const char* name) = 0;

    // The Unix facts of a member, applied on handles, never through a link. Permission
    // bits (exactly, set-id and sticky bits included; kFsModeKept leaves them), then
    // modification and access time to the nanosecond, in seconds since 1970 UTC, of an
    // open file; -1 when either fails.
    virtual int set_mode_and_time(int handle, unsigned mode, int64_t seconds, uint32_t nanoseconds) = 0;
    // The same for an open directory: its time first, then its mode (which may forbid
    // the search that setting the time needs).
    virtual int set_directory_mode_and_time(int directory, unsigned mode, int64_t seconds,
                                            uint32_t nanoseconds) = 0;
    // Makes the symbolic link `name` in the open directory, with the given time of its
    // own. Without `replace`, whatever is there already is neither followed nor
    // replaced (kExists); with it, a file or link of the name is replaced: the link is
    // made beside under a name of its own and renamed over it (a directory never is:
    // kFailed).
    virtual LinkResult make_link_at(int directory, const char* name, const char* target, bool replace,
                                    int64_t seconds, uint32_t nanoseconds) = 0;
    // The permission bits taken away from a stored mode: none for the superuser, who
    // gives every file its mode as stored, the umask for anyone else.
    virtual unsigned creation_mask() = 0;

protected:
    static constexpr unsigned kDosReadOnlyBit = 0x01;
    ~FileSystem() = default;
};

class PosixFileSystem final : public FileSystem {
public:
    ByteSource* open_source(const char* path) override;
    void close_source(ByteSource* source) override;
    int open_directory(int at, const char* name, bool follow_links, FsOpenFailure& failure) override;
    void close_directory(int directory) override;
    int make_directory(int at, const char* name) override;
    int set_directory_read_only(int directory) override;
    FsEntry examine(int at, const char* name) override;
    int create_new(int at, const char* name) override;
    unsigned mode_of(int handle) override;
    int create_temporary(int at, unsigned permissions, char* name) override;
    bool write(int handle, const uint8_t* data, size_t length) override;
    int set_time(int handle, uint32_t dos_time) override;
    int set_read_only(int handle) override;
    bool close(int handle) override;
    void discard(int handle) override;
    bool hold(int handle, int at, const char* name) override;
    bool settle(size_t& written) override;
    bool write_held_now(int handle, size_t& written) override;
    int rename(int at, const char* from, const char* to) override;
    int remove(int at, const char* name) override;
    int set_mode_and_time(int handle, unsigned mode, int64_t seconds, uint32_t nanoseconds) override;
    int set_directory_mode_and_time(int directory, unsigned mode, int64_t seconds, uint32_t nanoseconds) override;
    LinkResult make_link_at(int directory, const char* name, const char* target, bool replace, int64_t seconds,
                            uint32_t nanoseconds) override;
    unsigned creation_mask() override;

private:
    // The next name of its own in the directory, for a file or link made beside.
    void next_temporary_name(char* name);
    unsigned temporary_count_ = 0;
};

}  // namespace qov
