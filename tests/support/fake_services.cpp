// Fakes of the system's services (see fake_services.h).
#include "support/fake_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pack/sfx.h"
#include "run/installer.h"

namespace qov::test {

// Plays the terminal, the program launcher and the file system in memory, and runs the installer
// on them. File calls turn a directory handle and a name into one path string through path_of,
// then look it up in the maps of files, links and directories. File and directory handles are
// numbered by one counter but kept in separate tables. A held file reports its write and close
// errors late: hold, write, close and settle belong in that order, and the state between them sits
// in the held_ and in_hands_ fields. Misuse of a handle or a path leading outside may abort the
// process.
void FakeTerminal::vprint(const char* format, va_list args) {
    char text[4096];
    va_list copy;
    va_copy(copy, args);
    // Formatting uses up a va_list, so the first try works on a copy and leaves args intact for
    // the second pass.
    const int n = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (n < 0) return;
    // The returned length leaves out the closing zero: 4095 characters still fit, 4096 were cut
    // and are formatted again in a larger buffer.
    if (static_cast<size_t>(n) < sizeof text) {
        write(text, static_cast<size_t>(n));
        return;
    }
    std::string long_text(static_cast<size_t>(n) + 1, '\0');
    std::vsnprintf(long_text.data(), long_text.size(), format, args);
    write(long_text.data(), static_cast<size_t>(n));
}

void FakeTerminal::write(const char* text, size_t length) {
    if (to_null) return;
    // Output beyond the cap is dropped silently: with a cap of 10 and 8 characters kept, a write
    // of 5 adds 2. The comparison keeps the subtraction from wrapping.
    const size_t room = output_cap > output.size() ? output_cap - output.size() : 0;
    output.append(text, length < room ? length : room);
}

int FakeTerminal::read_char() {
    if (input_at >= input.size()) return kConsoleEnd;
    // Through unsigned char, so that the byte 0xE9 comes back as 233 and not as a negative number
    // where char is signed.
    return static_cast<unsigned char>(input[input_at++]);
}

// Starts nothing: the arguments, up to the null pointer that must end argv, are copied for the
// test to inspect.
void FakePrograms::run_program(const char* const* argv) {
    std::vector<std::string> args;
    for (; *argv; ++argv) args.emplace_back(*argv);
    programs.push_back(std::move(args));
}

bool FakePrograms::own_executable_path(char* path, size_t size) {
    // The closing zero needs room too: a path of 10 characters takes a size of 11. On failure the
    // buffer is not touched.
    if (own_path.size() + 1 > size) return false;
    std::memcpy(path, own_path.c_str(), own_path.size() + 1);
    return true;
}

bool FakePrograms::current_directory(char* path, size_t size) {
    if (current.size() + 1 > size) return false;
    std::memcpy(path, current.c_str(), current.size() + 1);
    return true;
}

void FakeFileSystem::check_confined(const std::string& path) const {
    if (!confined) return;
    bool escapes = !path.empty() && path[0] == '/';
    // Looks at each piece between slashes, so "a..b" passes, while "a/../b" aborts even though it
    // would resolve to a place inside.
    for (size_t from = 0; from <= path.size();) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        if (path.compare(from, to - from, "..") == 0 && to - from == 2) escapes = true;
        from = to + 1;
    }
    if (escapes) {
        std::fprintf(stderr, "path outside the install directory: %s\n", path.c_str());
        std::abort();
    }
}

bool FakeFileSystem::parent_exists(const std::string& path) const {
    const size_t slash = path.rfind('/');
    // A path without a slash, or directly under the root, needs no entry in directories.
    if (slash == std::string::npos || slash == 0) return true;
    return directories.count(path.substr(0, slash)) != 0;
}

// The working directory gives a default entry; a handle that was closed or never opened aborts, so
// a stale handle shows up at its first use here.
FakeFileSystem::OpenDirectory FakeFileSystem::directory_of(int at) const {
    if (at == kFsWorkingDirectory) return {};
    auto it = open_directories_.find(at);
    if (it == open_directories_.end()) {
        std::fprintf(stderr, "a call on a directory handle that is not open: %d\n", at);
        std::abort();
    }
    return it->second;
}

std::string FakeFileSystem::path_of(int at, const char* name) const {
    const std::string base = directory_of(at).path;
    // The name "." stands for the directory itself, and an empty base adds no slash. For "." in
    // the working directory the result is empty, which make_directory and create_new refuse.
    std::string path = std::strcmp(name, ".") == 0 ? base : base.empty() ? std::string(name) : base + "/" + name;
    check_confined(path);
    return path;
}

ByteSource* FakeFileSystem::open_source(const char* path) {
    if (own_path != path) return nullptr;
    // Replaces the source of an earlier call, so a pointer returned before is no longer valid.
    source_ = std::make_unique<MemorySource>(own_file.data(), own_file.size());
    return source_.get();
}

namespace {

// Empty pieces and "." are dropped, so "a//./b/" gives a and b; ".." is kept for the caller to
// interpret.
std::vector<std::string> components(const std::string& path) {
    std::vector<std::string> parts;
    for (size_t from = 0; from <= path.size();) {
        size_t to = path.find('/', from);
        if (to == std::string::npos) to = path.size();
        const std::string part = path.substr(from, to - from);
        if (!part.empty() && part != ".") parts.push_back(part);
        from = to + 1;
    }
    return parts;
}

std::string joined(const std::vector<std::string>& parts) {
    std::string path;
    for (const std::string& part : parts) path += (path.empty() ? "" : "/") + part;
    return path;
}

// A relative link target resolved lexically from the link's directory.
std::string resolved(const std::string& directory, const std::string& target) {
    std::vector<std::string> where = components(directory);
    for (const std::string& step : components(target)) {
        // A ".." with nothing left to remove is ignored: from "inst/d", "../../../x" gives "x".
        if (step != "..")
            where.push_back(step);
        else if (!where.empty())
            where.pop_back();
    }
    return joined(where);
}

}  // namespace

// A link is followed only when asked, and then once, to a directory; a directory
// opened with links followed is where the links made below it must stay.
int FakeFileSystem::open_directory(int at, const char* name, bool follow_links, FsOpenFailure& failure) {
    const OpenDirectory parent = directory_of(at);
    std::string path = path_of(at, name);
    failure = FsOpenFailure::kNone;
    if (auto link = links.find(path); link != links.end()) {
        // An absolute or empty target is refused even when following. Otherwise the target is
        // resolved from the parent: "up" in "inst/d" pointing to ".." opens "inst".
        if (!follow_links || link->second.target.empty() || link->second.target[0] == '/')
            failure = follow_links ? FsOpenFailure::kOther : FsOpenFailure::kLink;
        else
            path = resolved(parent.path, link->second.target);
    }
    if (failure == FsOpenFailure::kNone) {
        // Runs on the resolved path as well. A target that is itself a link is not in directories,
        // so it counts as missing; an empty path or "." is the working directory and needs no
        // entry.
        if (files.count(path)) failure = FsOpenFailure::kNotDirectory;
        else if (!path.empty() && path != "." && !directories.count(path)) failure = FsOpenFailure::kMissing;
    }
    if (failure != FsOpenFailure::kNone) return -1;
    // Opening with links followed starts a new root; otherwise the parent's is inherited. After
    // "inst" is opened that way and "d" below it without, d's root is still "inst", which
    // check_link_confined relies on.
    open_directories_[next_handle_] = {path, follow_links ? path : parent.root};
    return next_handle_++;
}

int FakeFileSystem::make_directory(int at, const char* name) {
    const std::string path = path_of(at, name);
    if (path.empty() || exists(path) || !parent_exists(path)) return -1;
    directories.insert(path);
    return 0;
}

// Records nothing; the result only tells whether the handle is open.
int FakeFileSystem::set_directory_read_only(int directory) {
    return open_directories_.count(directory) ? 0 : -1;
}

// Links are reported as links and not followed. When nothing has this path, the entry keeps its
// default values.
FsEntry FakeFileSystem::examine(int at, const char* name) {
    const std::string path = path_of(at, name);
    FsEntry entry;
    if (directories.count(path)) {
        entry.kind = FsKind::kDirectory;
        entry.writable = true;
    } else if (auto it = files.find(path); it != files.end()) {
        entry.kind = FsKind::kFile;
        entry.dos_time = it->second.time;
        entry.writable = !it->second.read_only;
        entry.permissions = it->second.read_only ? 0444 : 0644;
    } else if (links.count(path)) {
        entry.kind = FsKind::kLink;
        entry.writable = true;
    }
    return entry;
}

int FakeFileSystem::create_new(int at, const char* name) {
    const std::string path = path_of(at, name);
    if (path.empty() || exists(path) || !parent_exists(path)) return -1;
    files[path] = File{};
    // The handle maps to the path, not to the file. Renaming while it is open would make later
    // calls through files[...] create a new entry under the old name.
    open_[next_handle_] = path;
    return next_handle_++;
}

int FakeFileSystem::create_temporary(int at, unsigned, char* name) {
    // The counter makes names predictable and moves on even when creation fails; there is no
    // second try with another name. The caller's buffer must hold kFsTemporaryNameSize bytes.
    std::snprintf(name, kFsTemporaryNameSize, ".tmp%u", temporaries_++);
    return create_new(at, name);
}

bool FakeFileSystem::write(int handle, const uint8_t* data, size_t length) {
    auto it = open_.find(handle);
    if (it == open_.end()) return false;
    // A held file pretends to succeed. With a write_cap of 100 and 90 bytes written over all
    // files, a write of 20 stores nothing yet returns true, and later writes to this file are
    // dropped too.
    if (handle == held_ && (held_failed_ || written + length > write_cap)) {
        // Only the first failure records the size reached, so this test must come before the flag
        // is set.
        if (!held_failed_) held_written_ = files[it->second].data.size();
        held_failed_ = true;  // seen at settle
        return true;
    }
    if (written + length > write_cap) return false;
    written += length;
    std::vector<uint8_t>& bytes = files[it->second].data;
    bytes.insert(bytes.end(), data, data + length);
    return true;
}

int FakeFileSystem::set_time(int handle, uint32_t dos_time) {
    auto it = open_.find(handle);
    if (it == open_.end()) return -1;
    files[it->second].time = dos_time;
    return 0;
}

int FakeFileSystem::set_read_only(int handle) {
    auto it = open_.find(handle);
    if (it == open_.end()) return -1;
    files[it->second].read_only = true;
    return 0;
}

bool FakeFileSystem::close(int handle) {
    auto it = open_.find(handle);
    if (it == open_.end()) return false;
    const std::string path = it->second;
    // The handle is gone even when the close fails, so it cannot be closed twice.
    open_.erase(it);
    const bool fails = !failing_close.empty() && path == failing_close;
    if (handle != held_) return !fails;
    // There is room for one closed but unsettled file; a second would overwrite the first one's
    // result, so settle has to come between two held closes.
    if (in_hands_) {
        std::fprintf(stderr, "a held file closed while another was not settled\n");
        abort();
    }
    in_hands_ = true;
    // A failed close of a held file still returns true here; the failure is kept for settle.
    in_hands_failed_ = held_failed_ || fails;
    in_hands_written_ = held_failed_ ? held_written_ : files[path].data.size();
    in_hands_path_ = path;
    held_ = -1;
    return true;
}

// Drops the handle and its hold without a result for settle; the file's entry in files stays.
void FakeFileSystem::discard(int handle) {
    if (handle == held_) held_ = -1;
    open_.erase(handle);
}

bool FakeFileSystem::hold(int handle, int, const char*) {
    // One file is held at a time, and none unless the test switches background on; the caller then
    // gets plain, immediate errors.
    if (!background || held_ >= 0) return false;
    held_ = handle;
    held_failed_ = false;
    return true;
}

bool FakeFileSystem::write_held_now(int handle, size_t& written) {
    if (handle != held_) return true;
    // Ends the hold, so further writes through this handle report failure at once. An earlier
    // hidden failure comes out in the return value. For a handle that is not held, nothing changes
    // and the answer is true.
    held_ = -1;
    written = held_written_;
    return !held_failed_;
}

bool FakeFileSystem::settle(size_t& written) {
    // With nothing waiting this succeeds and leaves `written` as the caller set it.
    if (!in_hands_) return true;
    written = in_hands_written_;
    in_hands_ = false;
    if (!in_hands_failed_) return true;
    // A file that failed late is removed here, after its close had already reported success.
    files.erase(in_hands_path_);
    return false;
}

int FakeFileSystem::rename(int at, const char* from, const char* to) {
    const std::string source = path_of(at, from);
    const std::string target = path_of(at, to);
    auto it = files.find(source);
    if (it == files.end() || directories.count(target)) return -1;
    // Taken out before the old entry is erased, so renaming a file to its own name keeps it.
    File moved = std::move(it->second);
    files.erase(it);
    links.erase(target);  // a link there is replaced, never followed
    files[target] = std::move(moved);
    return 0;
}

int FakeFileSystem::remove(int at, const char* name) {
    const std::string path = path_of(at, name);
    // Succeeds when exactly one entry went away, file or link. Directories are not looked at, so
    // removing one gives -1.
    return files.erase(path) + links.erase(path) == 1 ? 0 : -1;
}

FakeFileSystem::Facts* FakeFileSystem::facts_of_file(int handle) {
    auto it = open_.find(handle);
    return it == open_.end() ? nullptr : &files[it->second].facts;
}

FakeFileSystem::Facts* FakeFileSystem::facts_of_directory(int directory) {
    auto it = open_directories_.find(directory);
    // Kept by path, so a test can read a directory's mode and time after its handle is closed.
    return it == open_directories_.end() ? nullptr : &directory_facts[it->second.path];
}

namespace {

int put_mode(FakeFileSystem::Facts* facts, unsigned mode) {
    if (!facts) return -1;
    facts->has_mode = true;
    facts->mode = mode;
    return 0;
}

int put_time(FakeFileSystem::Facts* facts, int64_t seconds, uint32_t nanoseconds) {
    if (!facts) return -1;
    facts->has_time = true;
    facts->seconds = seconds;
    facts->nanoseconds = nanoseconds;
    return 0;
}

}  // namespace

int FakeFileSystem::set_mode_and_time(int handle, unsigned mode, int64_t seconds, uint32_t nanoseconds) {
    Facts* facts = facts_of_file(handle);
    // The single | makes both calls run; for a handle that is not open each gives -1, and so does
    // the result.
    return put_time(facts, seconds, nanoseconds) | put_mode(facts, mode);
}

int FakeFileSystem::set_directory_mode_and_time(int directory, unsigned mode, int64_t seconds,
                                                uint32_t nanoseconds) {
    Facts* facts = facts_of_directory(directory);
    return put_time(facts, seconds, nanoseconds) | put_mode(facts, mode);
}

// The target resolved from the link's directory, through the links already made (a
// bounded number of them): a ".." at the root the directory was opened under, or an
// absolute target, leads outside.
void FakeFileSystem::check_link_confined(const OpenDirectory& at, const std::string& target) const {
    if (!confined) return;
    const size_t root_depth = components(at.root).size();
    std::vector<std::string> where = components(at.path);
    std::vector<std::string> steps = components(target);
    bool escapes = !target.empty() && target[0] == '/';
    // The limit on hops ends the walk when links lead round in a circle, since each one followed
    // adds new steps.
    for (int hops = 0; !escapes && hops < 40;) {
        if (steps.empty()) break;
        const std::string step = steps.front();
        steps.erase(steps.begin());
        if (step == "..") {
            // Checked before the step up is taken. In "inst/d" under root "inst", with "up"
            // pointing to "..", the target "up/../y" becomes "../../y": the first step reaches
            // "inst", the second would leave it and is caught.
            if (where.size() <= root_depth) escapes = true;
            else where.pop_back();
            continue;
        }
        where.push_back(step);
        auto link = links.find(joined(where));
        if (link == links.end()) continue;
        ++hops;
        where.pop_back();
        if (!link->second.target.empty() && link->second.target[0] == '/') escapes = true;
        std::vector<std::string> through = components(link->second.target);
        // The link's target goes in front of the steps still left, because those continue from
        // where the link leads.
        steps.insert(steps.begin(), through.begin(), through.end());
    }
    if (escapes) {
        std::fprintf(stderr, "link %s/... -> %s leads outside %s\n", at.path.c_str(), target.c_str(),
                     at.root.c_str());
        std::abort();
    }
}

LinkResult FakeFileSystem::make_link_at(int directory, const char* name, const char* target, bool replace,
                                         int64_t seconds, uint32_t nanoseconds) {
    const OpenDirectory at = directory_of(directory);
    if (!*name) return LinkResult::kFailed;
    const std::string path = path_of(directory, name);
    // A directory is not replaced even on request.
    if (directories.count(path)) return replace ? LinkResult::kFailed : LinkResult::kExists;
    if ((files.count(path) || links.count(path)) && !replace) return LinkResult::kExists;
    // Comes after the checks for a taken name, so a target leading outside aborts only when the
    // link would really be made.
    check_link_confined(at, target);
    // Removes a replaced file, so that the path is not in both files and links.
    files.erase(path);
    Link& link = links[path] = Link{target, {}};
    put_time(&link.facts, seconds, nanoseconds);
    return LinkResult::kMade;
}

std::vector<uint8_t> installer_in_memory(const std::vector<uint8_t>& archive) {
    constexpr size_t kImageSize = 64;  // one page of 64 bytes
    std::vector<uint8_t> image(kImageSize, 0);
    image[0] = 'M';
    image[1] = 'Z';
    // With the page count of 1 this gives an MZ image size of (1 - 1) * 512 + 64 = 64 bytes, the
    // length of the image itself.
    image[2] = kImageSize;  // bytes in the last page
    image[4] = 1;           // pages
    return pack::join_sfx(image, archive);
}

int run_installer(const std::vector<std::string>& arguments, FakeTerminal& terminal, FakeFileSystem& files,
                  FakePrograms& programs, bool unix_records) {
    std::vector<std::string> texts;
    texts.push_back(programs.own_path);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // Pointers are taken only once texts is complete; adding a string later could move the others
    // and leave argv dangling.
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    auto installer = std::make_unique<Installer>(Services{terminal, files, programs});
    // Has to be set before run, which does the whole job in one call.
    if (!unix_records) installer->ignore_unix_records();
    return installer->run(static_cast<int>(texts.size()), argv.data());
}

}  // namespace qov::test
