// Input files read with pread, piece by piece.
#include "pack/file_reader.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qov::pack {

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileReader::open(const std::filesystem::path& path, std::string& error) {
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st;
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
        size_ = static_cast<uint64_t>(st.st_size);
        return true;
    }
    error = "cannot open " + path.string() + ": " + std::strerror(errno);
    return false;
}

bool FileReader::read(uint64_t offset, size_t length, std::vector<uint8_t>& out, std::string& error) const {
    out.resize(length);
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd_, out.data() + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path_.string() + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) {
            error = path_.string() + " changed while it was packed";
            return false;
        }
        got += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace qov::pack
