// Walking the packer's inputs: stored paths, member order, time stamps and modes.
#include "pack/tree.h"

#include "pack/archive_writer.h"

#include "format/dos_time.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>

#include "pack/shell_pattern.h"
#include "pack/system_path.h"
#include "platform/pack_files.h"

namespace qov::pack {

namespace fs = std::filesystem;

namespace {

constexpr unsigned kOwnerWrite = 0200;
// Permission bits plus set-user-ID, set-group-ID and sticky; the mask drops file type bits and
// keeps the value within 16 bits.
constexpr unsigned kModeBits = 07777;

bool is_directory(const InputStatus& st) { return st.kind == InputKind::kDirectory; }
bool is_file(const InputStatus& st) { return st.kind == InputKind::kFile; }

// Read-only when the owner may not write; directories never carry the read-only bit,
// since an extractor sets it right after making the directory, before filling it.
uint16_t dos_mode(const InputStatus& st) {
    if (is_directory(st)) return kAttrDirectory;
    // Only the owner's write bit counts: 0644 gives the archive bit, 0444 gives read-only,
    // whatever group and others may do.
    return (st.mode & kOwnerWrite) ? kAttrArchive : kAttrReadOnly;
}

// Fills in what every kind of entry shares; add_link afterwards replaces the size and the DOS
// attributes, which for a link do not come from the status.
InputEntry make_entry(std::string stored_path, const fs::path& source, const InputStatus& st) {
    InputEntry entry;
    entry.stored_path = std::move(stored_path);
    entry.source = source;
    entry.is_directory = is_directory(st);
    entry.size = entry.is_directory ? 0 : st.size;
    // The DOS stamp is local time and clamped, so the exact seconds and nanoseconds are stored
    // beside it below.
    entry.timestamp = dos_local_time(static_cast<std::time_t>(st.modified_seconds));
    entry.file_mode = dos_mode(st);
    entry.unix_mode = static_cast<uint16_t>(st.mode & kModeBits);
    entry.mtime_seconds = st.modified_seconds;
    entry.mtime_nanoseconds = st.modified_nanoseconds;
    return entry;
}

// With `follow_links` the status is that of a link's target, without it that of the link itself,
// which is how add_children gets to see kLink. Callers build their message from errno after a
// false.
bool examine(const fs::path& path, bool follow_links, InputStatus& st) {
    return examine_input(system_path(path).c_str(), follow_links, st);
}

// A name as it is stored: the system's bytes (UTF-8 on Windows).
std::string stored_name(const fs::path& name) { return system_path(name); }

// The target text of a link, byte for byte; false when it can't be read.
bool read_link(const fs::path& source, std::string& target) {
    const std::string path = system_path(source);
    // A result that fills the buffer may have been cut off, so only one shorter than the buffer is
    // accepted. A target of 256 bytes fills the first buffer and is read again with room for 512.
    for (size_t room = 256;; room *= 2) {
        target.resize(room);
        const int64_t n = read_input_link(path.c_str(), target.data(), room);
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
    // Making the path absolute first gives "." the name of the working directory. "sample/app/"
    // normalizes to a path with an empty last component, whose parent path then yields "app".
    fs::path path = fs::absolute(argument).lexically_normal();
    if (path.filename().empty()) path = path.parent_path();
    return stored_name(path.filename());
}

std::string last_component(const std::string& stored_path) {
    const size_t slash = stored_path.rfind('/');
    return slash == std::string::npos ? stored_path : stored_path.substr(slash + 1);
}

// Walks depth first: add stores one entry and, for a directory, calls add_children, which calls
// add again for what it finds. One walker has to serve all arguments, since the set of stored
// paths that catches duplicates spans them. A false from any step ends the whole walk; things
// passed over return true.
class Walker {
public:
    Walker(InputTree& tree, std::string& error, const WalkOptions& options)
        : tree_(tree), error_(error), options_(options) {
        InputStatus st;
        // The output is remembered by device and identity rather than by path, so another spelling
        // of its path is recognised too. When it does not exist yet, `output_` stays empty and
        // nothing is taken for it.
        if (!options.output.empty() && examine(options.output, true, st)) output_ = st;
    }

    bool add_argument(const fs::path& argument) {
        InputStatus st;
        if (!examine(argument, true, st))
            return fail("cannot find " + argument.string() + ": " + std::strerror(errno));
        std::string name = top_name(argument);
        if (name.empty()) return fail("cannot pack the root directory");
        // A special file named as an argument is an error, while one found inside a directory only
        // brings a warning.
        if (!is_directory(st) && !is_file(st)) return fail(argument.string() + " is neither a file nor a directory");
        return add(name, argument, st);
    }

private:
    // The output and exclude tests come before those that can fail, so an excluded file is never
    // refused for its size or for a clash of names.
    bool add(const std::string& stored, const fs::path& source, const InputStatus& st) {
        if (is_output(st)) {
            tree_.warnings.push_back("skipping " + source.string() + ": it is the output file");
            return true;
        }
        if (is_excluded(stored, options_.exclude)) {
            tree_.excluded.push_back(stored);
            return true;
        }
        // A file of 0xFFFFFFFF bytes still passes; one byte more is refused.
        if (is_file(st) && st.size > kMaxMemberSize)
            return fail(source.string() + " is 4 GiB or larger; archive members must be smaller");
        // The arguments "a/app" and "b/app" are both stored as "app", so the second insert finds
        // the path taken and the walk fails.
        if (!stored_.insert(stored).second) return fail("two inputs would be stored as " + stored);
        tree_.entries.push_back(make_entry(stored, source, st));
        if (!is_directory(st)) return true;
        // The directory is on `path_` just while its children are walked, which lets
        // on_current_path notice a link that leads back up.
        path_.push_back({st.device, st.identity});
        const bool added = add_children(stored, source);
        path_.pop_back();
        return added;
    }

    // The counterpart of add for a link stored as such: its target is neither examined nor walked,
    // so a dangling link is stored like any other.
    bool add_link(const std::string& stored, const fs::path& source, const InputStatus& st) {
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
    bool on_current_path(const InputStatus& st) const {
        // Both halves must agree, since an identity is unique only within its device.
        for (const auto& [device, identity] : path_)
            if (device == st.device && identity == st.identity) return true;
        return false;
    }

    bool add_children(const std::string& stored, const fs::path& directory) {
        std::error_code ec;
        std::vector<std::string> names;
        // An error from opening or advancing ends the loop through `ec`; it is looked at
        // afterwards, so a partly read directory fails instead of being packed incomplete.
        for (fs::directory_iterator it(directory, ec), end; !ec && it != end; it.increment(ec))
            names.push_back(stored_name(it->path().filename()));
        if (ec) return fail("cannot read directory " + directory.string() + ": " + ec.message());
        // The system lists entries in no fixed order. std::string compares its characters as
        // unsigned bytes, so the order does not depend on the locale.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            fs::path source = directory / path_of(name);
            InputStatus st;
            // Links are not followed here, so that they can be told from what they point to.
            if (!examine(source, false, st))
                return fail("cannot examine " + source.string() + ": " + std::strerror(errno));
            if (st.kind == InputKind::kLink) {
                if (!options_.dereference) {
                    // Where links have no target text to store, they are passed over.
                    if (!kInputLinksReadable) {
                        tree_.warnings.push_back("skipping " + source.string() + ": a symbolic link");
                        continue;
                    }
                    if (!add_link(stored + "/" + name, source, st)) return false;
                    continue;
                }
                // From here on `st` describes the target, while `source` and the stored name
                // remain those of the link.
                if (!examine(source, true, st)) {
                    tree_.warnings.push_back("skipping " + source.string() + ": a link to nothing");
                    continue;
                }
                // Without this test a followed link to a parent would recurse without end. A link
                // to a directory outside the current path is walked, and its contents are packed
                // under the link's name.
                if (is_directory(st) && on_current_path(st)) {
                    tree_.warnings.push_back("skipping " + source.string() + ": a link to a directory above it");
                    continue;
                }
            }
            if (!is_directory(st) && !is_file(st)) {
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

    bool is_output(const InputStatus& st) const {
        return output_ && output_->device == st.device && output_->identity == st.identity;
    }

    // Returns false so that callers can set the message and leave in one statement.
    bool fail(std::string message) {
        error_ = std::move(message);
        return false;
    }

    InputTree& tree_;
    std::string& error_;
    // Held by reference like the tree and the error text, so all three must outlive the walker.
    const WalkOptions& options_;
    // Every path stored so far, over all arguments.
    std::set<std::string> stored_;
    std::optional<InputStatus> output_;
    std::vector<std::pair<uint64_t, uint64_t>> path_;  // the directories being walked
};

}  // namespace

bool is_excluded(const std::string& stored_path, const std::vector<std::string>& patterns) {
    const std::string last = last_component(stored_path);
    for (const std::string& pattern : patterns) {
        const bool whole_path = pattern.find('/') != std::string::npos;
        if (shell_pattern_matches(pattern.c_str(), whole_path ? stored_path.c_str() : last.c_str(), whole_path))
            return true;
    }
    return false;
}

uint32_t dos_local_time(std::time_t time) {
    struct tm local;
    // A time that cannot be converted becomes the first DOS moment, midnight on 1 January, as does
    // one from an earlier year.
    if (!local_time_of(time, local)) return dos_timestamp(kDosFirstYear, 1, 1, 0, 0, 0);
    int year = local.tm_year + 1900;
    if (year < kDosFirstYear) return dos_timestamp(kDosFirstYear, 1, 1, 0, 0, 0);
    if (year > kDosLastYear) return kDosLastMoment;
    // tm_mon counts from 0 and DOS months from 1, so January's 0 goes in as 1.
    return dos_timestamp(year, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                         local.tm_sec);
}

bool collect_inputs(const std::vector<fs::path>& arguments, InputTree& tree, std::string& error,
                    const WalkOptions& options) {
    Walker walker(tree, error, options);
    // Stops at the first argument that fails; entries and warnings gathered until then remain in
    // `tree`.
    for (const fs::path& argument : arguments)
        if (!walker.add_argument(argument)) return false;
    return true;
}

}  // namespace qov::pack
