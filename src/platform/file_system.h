// FileSystem: the file calls of the extraction path, with paths in the system's own
// form, and the opening of the file the archive is read from. The POSIX form is the
// real file system; the fuzzing harness puts one in its place that caps what may be
// written.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/byte_source.h"

namespace qov {

// The directory separator of the system's paths.
constexpr char kSystemSeparator = '/';

// DOS attribute bits as the system can express them.
constexpr unsigned kFsReadOnly = 0x01;
constexpr unsigned kFsDirectory = 0x10;

// What making a symbolic link came to.
enum class LinkResult : uint8_t { kMade, kExists, kFailed };

class FileSystem {
public:
    // Opens a file for reading as a byte source, nullptr when it can't be opened. The
    // source stays valid until close_source.
    virtual ByteSource* open_source(const char* path) = 0;
    virtual void close_source(ByteSource* source) = 0;

    // Creates (or truncates) a file for writing; a handle, or -1 on failure.
    virtual int create(const char* path) = 0;
    // False when not every byte could be written.
    virtual bool write(int handle, const uint8_t* data, size_t length) = 0;
    // Sets the modification and access time of an open file from a DOS local date and
    // time; -1 on failure.
    virtual int set_time(int handle, uint32_t dos_time) = 0;
    // False when the close reports a failure.
    virtual bool close(int handle) = 0;

    // Modification time of a file as a DOS local date and time; 0 when it can't be
    // opened for reading or the time is not known.
    virtual uint32_t file_time(const char* path) = 0;
    // Directory and read-only bits of a path; -1 when it can't be examined.
    virtual int attributes(const char* path) = 0;
    // Applies the read-only bit (removes every write permission); other bits have no
    // form here. -1 on failure.
    virtual int set_attributes(const char* path, unsigned bits) = 0;
    virtual bool exists(const char* path) = 0;
    virtual int make_directory(const char* path) = 0;
    virtual int remove(const char* path) = 0;

    // The Unix facts of a member, applied on handles, never through a link.
    // Permission bits of an open file or directory; -1 on failure.
    virtual int set_mode(int handle, unsigned mode) = 0;
    // Modification and access time of an open file or directory, to the nanosecond,
    // in seconds since 1970 UTC; -1 on failure.
    virtual int set_exact_time(int handle, int64_t seconds, uint32_t nanoseconds) = 0;
    // Opens the directory `below` (a relative path; empty: `base` itself) under `base`
    // (followed as given; empty: the current directory) for the calls below; close it
    // with close(). No component of `below` is followed if it is a symbolic link: the
    // call fails with `through_link` set. -1 on failure.
    virtual int open_directory(const char* base, const char* below, bool& through_link) = 0;
    // Makes the symbolic link `name` in the open directory; whatever is there already is
    // neither followed nor replaced (kExists).
    virtual LinkResult make_link_at(int directory, const char* name, const char* target) = 0;
    // Replaces a file or link `name` in the open directory by the symbolic link: it is
    // made beside under a name of its own and renamed over `name`. A directory is
    // never replaced (kFailed).
    virtual LinkResult replace_with_link_at(int directory, const char* name, const char* target) = 0;
    // Times of the link `name` itself, never of what it points to; -1 on failure.
    virtual int set_link_time_at(int directory, const char* name, int64_t seconds, uint32_t nanoseconds) = 0;
    // True when the run may give every file its mode as stored (the superuser).
    virtual bool privileged() = 0;
    // The permission bits the process takes away from what it creates (the umask).
    virtual unsigned creation_mask() = 0;

protected:
    ~FileSystem() = default;
};

class PosixFileSystem final : public FileSystem {
public:
    ByteSource* open_source(const char* path) override;
    void close_source(ByteSource* source) override;
    int create(const char* path) override;
    bool write(int handle, const uint8_t* data, size_t length) override;
    int set_time(int handle, uint32_t dos_time) override;
    bool close(int handle) override;
    uint32_t file_time(const char* path) override;
    int attributes(const char* path) override;
    int set_attributes(const char* path, unsigned bits) override;
    bool exists(const char* path) override;
    int make_directory(const char* path) override;
    int remove(const char* path) override;
    int set_mode(int handle, unsigned mode) override;
    int set_exact_time(int handle, int64_t seconds, uint32_t nanoseconds) override;
    int open_directory(const char* base, const char* below, bool& through_link) override;
    LinkResult make_link_at(int directory, const char* name, const char* target) override;
    LinkResult replace_with_link_at(int directory, const char* name, const char* target) override;
    int set_link_time_at(int directory, const char* name, int64_t seconds, uint32_t nanoseconds) override;
    bool privileged() override;
    unsigned creation_mask() override;

private:
    unsigned link_serial_ = 0;  // names of links made beside their final name
};

}  // namespace qov
