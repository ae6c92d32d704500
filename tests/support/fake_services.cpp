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

bool FakeFileSystem::close(int handle) { return open_.erase(handle) == 1; }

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

bool FakeFileSystem::exists(const char* path) { return directories.count(path) || files.count(path); }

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
