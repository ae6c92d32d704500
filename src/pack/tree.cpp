// Walking the packer's inputs: stored paths, member order, time stamps and modes.
#include "pack/tree.h"

#include "pack/archive_writer.h"

#include "format/dos_time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fnmatch.h>
#include <optional>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace qov::pack {

namespace fs = std::filesystem;

namespace {


// Read-only when the owner may not write; directories never carry the read-only bit,
// since an extractor sets it right after making the directory, before filling it.
uint16_t dos_mode(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return kAttrDirectory;
    return (st.st_mode & S_IWUSR) ? kAttrArchive : kAttrReadOnly;
}

InputEntry make_entry(std::string stored_path, const fs::path& source, const struct stat& st) {
    InputEntry entry;
    entry.stored_path = std::move(stored_path);
    entry.source = source;
    entry.is_directory = S_ISDIR(st.st_mode);
    entry.size = entry.is_directory ? 0 : static_cast<uint64_t>(st.st_size);
    entry.timestamp = dos_local_time(st.st_mtime);
    entry.file_mode = dos_mode(st);
    entry.unix_mode = static_cast<uint16_t>(st.st_mode & 07777);
    entry.mtime_seconds = st.st_mtim.tv_sec;
    entry.mtime_nanoseconds = static_cast<uint32_t>(st.st_mtim.tv_nsec);
    return entry;
}

// The target text of a link, byte for byte; false when it can't be read.
bool read_link(const fs::path& source, std::string& target) {
    for (size_t room = 256;; room *= 2) {
        target.resize(room);
        const ssize_t n = ::readlink(source.c_str(), target.data(), room);
        if (n < 0) return false;
        if (static_cast<size_t>(n) < room) {
            target.resize(static_cast<size_t>(n));
            return true;
        }
    }
}

// The last component of the argument, after "." and ".." and a trailing '/' are
// resolved; empty for the root.
std::string top_name(const fs::path& argument) {
    fs::path path = fs::absolute(argument).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();
    return path.filename().string();
}

std::string last_component(const std::string& stored_path) {
    const size_t slash = stored_path.rfind('/');
    return slash == std::string::npos ? stored_path : stored_path.substr(slash + 1);
}

class Walker {
public:
    Walker(InputTree& tree, std::string& error, const WalkOptions& options)
        : tree_(tree), error_(error), options_(options) {
        struct stat st;
        if (!options.output.empty() && ::stat(options.output.c_str(), &st) == 0) output_ = st;
    }

    bool add_argument(const fs::path& argument) {
        struct stat st;
        if (::stat(argument.c_str(), &st) != 0)
            return fail("cannot find " + argument.string() + ": " + std::strerror(errno));
        std::string name = top_name(argument);
        if (name.empty()) return fail("cannot pack the root directory");
        if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))
            return fail(argument.string() + " is neither a file nor a directory");
        return add(name, argument, st);
    }

private:
    bool add(const std::string& stored, const fs::path& source, const struct stat& st) {
        if (is_output(st)) {
            tree_.warnings.push_back("skipping " + source.string() + ": it is the output file");
            return true;
        }
        if (is_excluded(stored, options_.exclude)) {
            tree_.excluded.push_back(stored);
            return true;
        }
        if (S_ISREG(st.st_mode) && static_cast<uint64_t>(st.st_size) > kMaxMemberSize)
            return fail(source.string() + " is 4 GiB or larger; archive members must be smaller");
        if (!stored_.insert(stored).second) return fail("two inputs would be stored as " + stored);
        tree_.entries.push_back(make_entry(stored, source, st));
        if (!S_ISDIR(st.st_mode)) return true;
        path_.push_back({st.st_dev, st.st_ino});
        const bool added = add_children(stored, source);
        path_.pop_back();
        return added;
    }

    bool add_link(const std::string& stored, const fs::path& source, const struct stat& st) {
        if (is_excluded(stored, options_.exclude)) {
            tree_.excluded.push_back(stored);
            return true;
        }
        if (!stored_.insert(stored).second) return fail("two inputs would be stored as " + stored);
        InputEntry entry = make_entry(stored, source, st);
        if (!read_link(source, entry.link_target))
            return fail("cannot read the link " + source.string() + ": " + std::strerror(errno));
        entry.is_link = true;
        entry.size = entry.link_target.size();
        entry.file_mode = kAttrArchive;
        tree_.entries.push_back(std::move(entry));
        return true;
    }

    // True when the directory is one of those being walked (a link followed back up).
    bool on_current_path(const struct stat& st) const {
        for (const auto& [dev, ino] : path_)
            if (dev == st.st_dev && ino == st.st_ino) return true;
        return false;
    }

    bool add_children(const std::string& stored, const fs::path& directory) {
        std::error_code ec;
        std::vector<std::string> names;
        for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(it->path().filename().string());
        if (ec) return fail("cannot read directory " + directory.string() + ": " + ec.message());
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            fs::path source = directory / name;
            struct stat st;
            if (::lstat(source.c_str(), &st) != 0)
                return fail("cannot examine " + source.string() + ": " + std::strerror(errno));
            if (S_ISLNK(st.st_mode)) {
                if (!options_.dereference) {
                    if (!add_link(stored + "/" + name, source, st)) return false;
                    continue;
                }
                if (::stat(source.c_str(), &st) != 0) {
                    tree_.warnings.push_back("skipping " + source.string() + ": a link to nothing");
                    continue;
                }
                if (S_ISDIR(st.st_mode) && on_current_path(st)) {
                    tree_.warnings.push_back("skipping " + source.string() + ": a link to a directory above it");
                    continue;
                }
            }
            if (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode)) {
                tree_.warnings.push_back("skipping " + source.string() + ": not a regular file or directory");
                continue;
            }
            if (name.find('\\') != std::string::npos)
                tree_.warnings.push_back(source.string() + ": the installer takes the '\\' in its name for a "
                                         "directory separator");
            if (!add(stored + "/" + name, source, st)) return false;
        }
        return true;
    }

    bool is_output(const struct stat& st) const {
        return output_ && output_->st_dev == st.st_dev && output_->st_ino == st.st_ino;
    }

    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    InputTree& tree_;
    std::string& error_;
    const WalkOptions& options_;
    std::set<std::string> stored_;
    std::optional<struct stat> output_;
    std::vector<std::pair<dev_t, ino_t>> path_;  // the directories being walked
};

}  // namespace

bool is_excluded(const std::string& stored_path, const std::vector<std::string>& patterns) {
    const std::string last = last_component(stored_path);
    for (const std::string& pattern : patterns) {
        const bool whole_path = pattern.find('/') != std::string::npos;
        if (whole_path ? ::fnmatch(pattern.c_str(), stored_path.c_str(), FNM_PATHNAME) == 0
                       : ::fnmatch(pattern.c_str(), last.c_str(), 0) == 0)
            return true;
    }
    return false;
}

uint32_t dos_local_time(std::time_t time) {
    struct tm local;
    if (!::localtime_r(&time, &local)) return dos_timestamp(kDosFirstYear, 1, 1, 0, 0, 0);
    int year = local.tm_year + 1900;
    if (year < kDosFirstYear) return dos_timestamp(kDosFirstYear, 1, 1, 0, 0, 0);
    if (year > kDosLastYear) return dos_timestamp(kDosLastYear, 12, 31, 23, 59, 58);
    return dos_timestamp(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec);
}

bool collect_inputs(const std::vector<fs::path>& arguments, InputTree& tree, std::string& error,
                    const WalkOptions& options) {
    Walker walker(tree, error, options);
    for (const fs::path& argument : arguments)
        if (!walker.add_argument(argument)) return false;
    return true;
}

}  // namespace qov::pack
