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

std::string FakeFileSystem::path_of(int at, const char* name) const {
    std::string base;
    if (at != kFsWorkingDirectory) {
        auto it = open_directories_.find(at);
        if (it == open_directories_.end()) {
            std::fprintf(stderr, "a call on a directory handle that is not open: %d\n", at);
            std::abort();
        }
        base = it->second;
    }
    std::string path = std::strcmp(name, ".") == 0 ? base : base.empty() ? std::string(name) : base + "/" + name;
    check_confined(path);
    return path;
}

ByteSource* FakeFileSystem::open_source(const char* path) {
    if (own_path != path) return nullptr;
    source_ = std::make_unique<MemorySource>(own_file.data(), own_file.size());
    return source_.get();
}

int FakeFileSystem::open_directory(int at, const char* name, bool, FsOpenFailure& failure) {
    const std::string path = path_of(at, name);
    failure = FsOpenFailure::kNone;
    if (files.count(path)) failure = FsOpenFailure::kNotDirectory;
    else if (!path.empty() && path != "." && !directories.count(path)) failure = FsOpenFailure::kMissing;
    if (failure != FsOpenFailure::kNone) return -1;
    open_directories_[next_handle_] = path;
    return next_handle_++;
}

int FakeFileSystem::make_directory(int at, const char* name) {
    const std::string path = path_of(at, name);
    if (path.empty() || exists(path) || !parent_exists(path)) return -1;
    directories.insert(path);
    return 0;
}

int FakeFileSystem::set_directory_read_only(int directory) {
    return open_directories_.count(directory) ? 0 : -1;
}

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
    }
    return entry;
}

int FakeFileSystem::create_new(int at, const char* name) {
    const std::string path = path_of(at, name);
    if (path.empty() || exists(path) || !parent_exists(path)) return -1;
    files[path] = File{};
    open_[next_handle_] = path;
    return next_handle_++;
}

int FakeFileSystem::create_temporary(int at, unsigned, char* name) {
    std::snprintf(name, kFsTemporaryNameSize, ".tmp%u", temporaries_++);
    return create_new(at, name);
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

int FakeFileSystem::set_read_only(int handle) {
    auto it = open_.find(handle);
    if (it == open_.end()) return -1;
    files[it->second].read_only = true;
    return 0;
}

bool FakeFileSystem::close(int handle) { return open_.erase(handle) == 1; }

int FakeFileSystem::rename(int at, const char* from, const char* to) {
    const std::string source = path_of(at, from);
    const std::string target = path_of(at, to);
    auto it = files.find(source);
    if (it == files.end() || directories.count(target)) return -1;
    File moved = std::move(it->second);
    files.erase(it);
    files[target] = std::move(moved);
    return 0;
}

int FakeFileSystem::remove(int at, const char* name) { return files.erase(path_of(at, name)) == 1 ? 0 : -1; }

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
                  FakePrograms& programs) {
    std::vector<std::string> texts;
    texts.push_back(programs.own_path);
    texts.insert(texts.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& t : texts) argv.push_back(t.data());
    argv.push_back(nullptr);
    auto installer = std::make_unique<Installer>(Services{terminal, files, programs});
    return installer->run(static_cast<int>(texts.size()), argv.data());
}

}  // namespace qov::test
