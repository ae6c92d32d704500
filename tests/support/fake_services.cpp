// Fakes of the system's services (see fake_services.h).
#include "support/fake_services.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "pack/sfx.h"
#include "run/installer.h"

namespace qov::test {

void FakeTerminal::vprint(const char* format, va_list args) {
    char text[4096];
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(text, sizeof text, format, copy);
    va_end(copy);
    if (n < 0) return;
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
    const size_t room = output_cap > output.size() ? output_cap - output.size() : 0;
    output.append(text, length < room ? length : room);
}

int FakeTerminal::read_char() {
    if (input_at >= input.size()) return kConsoleEnd;
    return static_cast<unsigned char>(input[input_at++]);
}

void FakePrograms::run_program(const char* const* argv) {
    std::vector<std::string> args;
    for (; *argv; ++argv) args.emplace_back(*argv);
    programs.push_back(std::move(args));
}

bool FakePrograms::own_executable_path(char* path, size_t size) {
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
    if (slash == std::string::npos || slash == 0) return true;
    return directories.count(path.substr(0, slash)) != 0;
}

ByteSource* FakeFileSystem::open_source(const char* path) {
    if (own_path != path) return nullptr;
    source_ = std::make_unique<MemorySource>(own_file.data(), own_file.size());
    return source_.get();
}

int FakeFileSystem::create(const char* path) {
    check_confined(path);
    if (directories.count(path) || !parent_exists(path)) return -1;
    auto it = files.find(path);
    if (it != files.end() && it->second.read_only) return -1;
    files[path] = File{};
    open_[next_handle_] = path;
    return next_handle_++;
}

bool FakeFileSystem::write(int handle, const uint8_t* data, size_t length) {
    auto it = open_.find(handle);
    if (it == open_.end()) return false;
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

bool FakeFileSystem::close(int handle) { return open_.erase(handle) + open_directories_.erase(handle) == 1; }

uint32_t FakeFileSystem::file_time(const char* path) {
    auto it = files.find(path);
    return it == files.end() ? 0 : it->second.time;
}

int FakeFileSystem::attributes(const char* path) {
    if (directories.count(path)) return kFsDirectory;
    auto it = files.find(path);
    if (it == files.end()) return -1;
    return it->second.read_only ? kFsReadOnly : 0;
}

int FakeFileSystem::set_attributes(const char* path, unsigned bits) {
    check_confined(path);
    auto it = files.find(path);
    if (it == files.end()) return directories.count(path) ? 0 : -1;
    if (bits & kFsReadOnly) it->second.read_only = true;
    return 0;
}

bool FakeFileSystem::exists(const char* path) {
    return directories.count(path) || files.count(path) || links.count(path);
}

int FakeFileSystem::make_directory(const char* path) {
    check_confined(path);
    if (exists(path) || !parent_exists(path)) return -1;
    directories.insert(path);
    return 0;
}

int FakeFileSystem::remove(const char* path) {
    check_confined(path);
    return files.erase(path) == 1 ? 0 : -1;
}

namespace {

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

std::string child_path(const std::string& directory, const std::string& name) {
    return directory.empty() ? name : directory + "/" + name;
}

}  // namespace

FakeFileSystem::Facts* FakeFileSystem::facts_of_handle(int handle) {
    if (auto it = open_.find(handle); it != open_.end()) return &files[it->second].facts;
    if (auto it = open_directories_.find(handle); it != open_directories_.end())
        return &directory_facts[it->second.path];
    return nullptr;
}

int FakeFileSystem::set_mode(int handle, unsigned mode) {
    Facts* facts = facts_of_handle(handle);
    if (!facts) return -1;
    facts->has_mode = true;
    facts->mode = mode;
    return 0;
}

int FakeFileSystem::set_exact_time(int handle, int64_t seconds, uint32_t nanoseconds) {
    Facts* facts = facts_of_handle(handle);
    if (!facts) return -1;
    facts->has_time = true;
    facts->seconds = seconds;
    facts->nanoseconds = nanoseconds;
    return 0;
}

int FakeFileSystem::open_directory(const char* base, const char* below, bool& through_link) {
    through_link = false;
    std::vector<std::string> parts = components(base);
    const std::string root = joined(parts);
    for (const std::string& part : components(below)) {
        if (part == "..") return -1;
        parts.push_back(part);
        const std::string path = joined(parts);
        if (links.count(path)) {
            through_link = true;
            return -1;
        }
        if (!directories.count(path)) return -1;
    }
    open_directories_[next_handle_] = {root, joined(parts)};
    return next_handle_++;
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
    for (int hops = 0; !escapes && hops < 40;) {
        if (steps.empty()) break;
        const std::string step = steps.front();
        steps.erase(steps.begin());
        if (step == "..") {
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
        steps.insert(steps.begin(), through.begin(), through.end());
    }
    if (escapes) {
        std::fprintf(stderr, "link %s/... -> %s leads outside %s\n", at.path.c_str(), target.c_str(),
                     at.root.c_str());
        std::abort();
    }
}

LinkResult FakeFileSystem::put_link(int directory, const char* name, const char* target, bool replace) {
    auto it = open_directories_.find(directory);
    if (it == open_directories_.end() || !*name) return LinkResult::kFailed;
    const std::string path = child_path(it->second.path, name);
    check_confined(path);
    if (directories.count(path)) return replace ? LinkResult::kFailed : LinkResult::kExists;
    if ((files.count(path) || links.count(path)) && !replace) return LinkResult::kExists;
    check_link_confined(it->second, target);
    files.erase(path);
    links[path] = Link{target, {}};
    return LinkResult::kMade;
}

LinkResult FakeFileSystem::make_link_at(int directory, const char* name, const char* target) {
    return put_link(directory, name, target, false);
}

LinkResult FakeFileSystem::replace_with_link_at(int directory, const char* name, const char* target) {
    return put_link(directory, name, target, true);
}

int FakeFileSystem::set_link_time_at(int directory, const char* name, int64_t seconds, uint32_t nanoseconds) {
    auto it = open_directories_.find(directory);
    if (it == open_directories_.end()) return -1;
    auto link = links.find(child_path(it->second.path, name));
    if (link == links.end()) return -1;
    link->second.facts.has_time = true;
    link->second.facts.seconds = seconds;
    link->second.facts.nanoseconds = nanoseconds;
    return 0;
}

std::vector<uint8_t> installer_in_memory(const std::vector<uint8_t>& archive) {
    constexpr size_t kImageSize = 64;  // one page of 64 bytes
    std::vector<uint8_t> image(kImageSize, 0);
    image[0] = 'M';
    image[1] = 'Z';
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
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    auto installer = std::make_unique<Installer>(Services{terminal, files, programs});
    if (!unix_records) installer->ignore_unix_records();
    return installer->run(static_cast<int>(texts.size()), argv.data());
}

}  // namespace qov::test
