// Input files read whole, with a check that they held still while they were read.
#include "pack/input_file.h"

#include "pack/tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qov::pack {

namespace {

// Read calls take at most this much, and a file longer than it said grows by it.
constexpr size_t kReadPiece = size_t{1} << 20;

bool same_file_state(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec &&
           a.st_ctim.tv_sec == b.st_ctim.tv_sec && a.st_ctim.tv_nsec == b.st_ctim.tv_nsec;
}

class Descriptor {
public:
    explicit Descriptor(int fd) : fd_(fd) {}
    ~Descriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

InputFile::Read InputFile::read_once(const std::filesystem::path& path, std::string& error) {
    const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return Read::kFailed;
    }
    struct stat before;
    if (::fstat(fd.get(), &before) != 0) {
        error = "cannot examine " + path.string() + ": " + std::strerror(errno);
        return Read::kFailed;
    }
    if (!S_ISREG(before.st_mode)) {
        error = path.string() + " is no longer a regular file";
        return Read::kFailed;
    }
    bytes_.clear();
    // One byte more than the file says it has, so that the end shows in the first pass.
    const uint64_t expected = static_cast<uint64_t>(std::max<off_t>(before.st_size, 0));
    if (expected > kMaxMemberSize) {
        error = path.string() + " is 4 GiB or larger; archive members must be smaller";
        return Read::kFailed;
    }
    bytes_.resize(static_cast<size_t>(expected) + 1);
    size_t have = 0;
    for (;;) {
        if (have == bytes_.size()) {
            if (have > kMaxMemberSize) {
                error = path.string() + " grew to 4 GiB or more while it was packed";
                return Read::kFailed;
            }
            bytes_.resize(have + kReadPiece);
        }
        const ssize_t got = ::read(fd.get(), bytes_.data() + have, std::min(kReadPiece, bytes_.size() - have));
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) {
            error = "cannot read " + path.string() + ": " + std::strerror(errno);
            return Read::kFailed;
        }
        if (got == 0) break;
        have += static_cast<size_t>(got);
    }
    bytes_.resize(have);
    if (have > kMaxMemberSize) {
        error = path.string() + " grew to 4 GiB or more while it was packed";
        return Read::kFailed;
    }
    struct stat after, by_path;
    if (::fstat(fd.get(), &after) != 0 || ::stat(path.c_str(), &by_path) != 0) return Read::kChanged;
    if (!same_file_state(before, after) || by_path.st_dev != before.st_dev || by_path.st_ino != before.st_ino)
        return Read::kChanged;
    // A file that reports a size must have given exactly that many bytes; one that
    // reports none (files the kernel makes up as they are read) gives what it has.
    if (after.st_size != 0 && static_cast<uint64_t>(after.st_size) != have) return Read::kChanged;
    return Read::kDone;
}

bool InputFile::open(const std::filesystem::path& path, std::string& error) {
    for (int attempt = 0; attempt < kInputReadAttempts; ++attempt) {
        switch (read_once(path, error)) {
            case Read::kDone:
                return true;
            case Read::kFailed:
                bytes_.clear();
                bytes_.shrink_to_fit();
                return false;
            case Read::kChanged:
                break;
        }
    }
    bytes_.clear();
    bytes_.shrink_to_fit();
    error = path.string() + " changed while it was packed (read " + std::to_string(kInputReadAttempts) +
            " times)";
    return false;
}

}  // namespace qov::pack
