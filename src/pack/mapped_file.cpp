// Input files mapped read-only.
#include "pack/mapped_file.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qov::pack {

MappedFile::~MappedFile() {
    // data_ is set only after a successful mapping, so an empty or failed open leaves nothing to
    // unmap.
    if (data_) ::munmap(const_cast<uint8_t*>(data_), size_);
}

bool MappedFile::open(const std::filesystem::path& path, std::string& error) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    struct stat st;
    bool ok = ::fstat(fd, &st) == 0;
    // mmap refuses a length of zero, so an empty file skips it and succeeds with null data and
    // size 0.
    if (ok && st.st_size > 0) {
        void* mapped = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
        ok = mapped != MAP_FAILED;
        if (ok) {
            data_ = static_cast<const uint8_t*>(mapped);
            size_ = static_cast<size_t>(st.st_size);
            ::madvise(mapped, size_, MADV_SEQUENTIAL);
        }
    }
    // The message is built before the descriptor is closed, since close may overwrite errno. The
    // mapping outlives the descriptor.
    if (!ok) error = "cannot read " + path.string() + ": " + std::strerror(errno);
    ::close(fd);
    return ok;
}

}  // namespace qov::pack
