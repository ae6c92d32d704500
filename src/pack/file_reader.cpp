// Input files read with pread, piece by piece, and examined before and after.
#include "pack/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace qov::pack {

namespace {

// read_all takes at most this much per call.
constexpr size_t kReadPiece = size_t{1} << 20;

bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

}  // namespace

FileReader::~FileReader() {
    if (fd_ >= 0) ::close(fd_);
}

bool FileReader::changed(std::string& error) const {
    error = path_.string() + " changed while it was packed";
    return false;
}

bool FileReader::open(const std::filesystem::path& path, uint64_t expected, std::string& error) {
    if (fd_ >= 0) ::close(fd_);
    path_ = path;
    fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0 || ::fstat(fd_, &opened_) != 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISREG(opened_.st_mode)) {
        error = path.string() + " is no longer a regular file";
        return false;
    }
    size_ = static_cast<uint64_t>(std::max<off_t>(opened_.st_size, 0));
    return size_ == expected || changed(error);
}

bool FileReader::read(uint64_t offset, size_t length, std::vector<uint8_t>& out, std::string& error) const {
    out.resize(length);
    return read(offset, length, out.data(), error);
}

bool FileReader::read(uint64_t offset, size_t length, uint8_t* out, std::string& error) const {
    size_t got = 0;
    while (got < length) {
        const ssize_t n = ::pread(fd_, out + got, length - got, static_cast<off_t>(offset + got));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path_.string() + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) return changed(error);
        got += static_cast<size_t>(n);
    }
    return true;
}

bool FileReader::read_all(size_t limit, std::vector<uint8_t>& out, std::string& error) const {
    out.clear();
    size_t have = 0;
    for (;;) {
        // One byte beyond the limit shows a file that holds more.
        if (have == out.size()) out.resize(std::min(have + kReadPiece, limit + 1));
        const ssize_t n = ::pread(fd_, out.data() + have, out.size() - have, static_cast<off_t>(have));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            error = "cannot read " + path_.string() + ": " + std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        have += static_cast<size_t>(n);
        if (have > limit) {
            out.clear();
            error = path_.string() + " reports no size and holds more than " + std::to_string(limit) +
                    " bytes, more than such a file is read for";
            return false;
        }
    }
    out.resize(have);
    return true;
}

bool FileReader::finish(std::string& error) {
    struct stat now, by_path;
    const bool examined = ::fstat(fd_, &now) == 0 && ::stat(path_.c_str(), &by_path) == 0;
    ::close(fd_);
    fd_ = -1;
    if (!examined || !same_file_state(opened_, now) || by_path.st_dev != opened_.st_dev ||
        by_path.st_ino != opened_.st_ino)
        return changed(error);
    return true;
}

}  // namespace qov::pack
