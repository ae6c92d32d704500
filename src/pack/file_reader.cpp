// Input files read with positioned reads, piece by piece, and examined before and after.
#include "pack/file_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "pack/system_path.h"

namespace qov::pack {

namespace {

// read_all takes at most this much per call.
constexpr size_t kReadPiece = size_t{1} << 20;

}  // namespace

FileReader::~FileReader() {
    close_input(fd_);
}

// Returns false so that a caller can set the message and fail in a single return statement.
bool FileReader::changed(std::string& error) const {
    error = path_.string() + " changed while it was packed";
    return false;
}

bool FileReader::open(const std::filesystem::path& path, uint64_t expected, std::string& error) {
    close_input(fd_);
    path_ = path;
    fd_ = open_input(system_path(path).c_str());
    // Keeps the state in opened_, the baseline that finish compares against.
    if (fd_ < 0 || !examine_open_input(fd_, opened_)) {
        error = "cannot open " + path.string() + ": " + std::strerror(errno);
        return false;
    }
    if (opened_.kind != InputKind::kFile) {
        error = path.string() + " is no longer a regular file";
        return false;
    }
    size_ = opened_.size;
    // A size other than the one expected counts as a change, even though the file opened well.
    return size_ == expected || changed(error);
}

bool FileReader::read(uint64_t offset, size_t length, std::vector<uint8_t>& out, std::string& error) const {
    out.resize(length);
    return read(offset, length, out.data(), error);
}

// A read may give fewer bytes than asked, so the loop goes on from offset + got until length bytes
// are in. On failure, out may be partly filled.
bool FileReader::read(uint64_t offset, size_t length, uint8_t* out, std::string& error) const {
    size_t got = 0;
    while (got < length) {
        const int64_t n = read_input_at(fd_, offset + got, out + got, length - got);
        if (n < 0) {
            error = "cannot read " + path_.string() + ": " + std::strerror(errno);
            return false;
        }
        // End of file before length bytes: the file is now shorter than the caller counted on.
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
        // The buffer always has room here, so a result of 0 can only mean the end of the file.
        // With a limit of 16 MiB it grows by 1 MiB whenever full, and last by a single byte.
        const int64_t n = read_input_at(fd_, have, out.data() + have, out.size() - have);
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
    // Cuts off the unfilled tail of the last growth.
    out.resize(have);
    return true;
}

bool FileReader::finish(std::string& error) {
    InputStatus now, by_path;
    const bool examined = examine_open_input(fd_, now) && examine_input(system_path(path_).c_str(), true, by_path);
    close_input(fd_);
    // Keeps the destructor from closing this descriptor number again, which may belong to another
    // file by then.
    fd_ = -1;
    // The open descriptor shows changes to the file itself; device and identity by path show
    // whether another file has taken its name.
    if (!examined || !same_input_state(opened_, now) || by_path.device != opened_.device ||
        by_path.identity != opened_.identity)
        return changed(error);
    return true;
}

}  // namespace qov::pack
