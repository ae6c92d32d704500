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
};

}  // namespace qov
