// Fakes of the system's services for runs of the installer inside a test or a fuzzing
// harness: a terminal that keeps what is printed (up to a cap) and answers from a
// script, a file system in memory that caps what may be written and traps any path
// that would lead outside the install directory, and programs that are recorded but
// never started. No input can start a process, sleep, wait for input or fill the disk.
#pragma once
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "platform/programs.h"
#include "platform/terminal.h"

namespace qov::test {

class FakeTerminal final : public Terminal {
public:
    std::string output;             // what was printed, up to output_cap bytes
    size_t output_cap = size_t{1} << 20;
    std::string input;              // the answers, read character by character
    size_t input_at = 0;
    unsigned slept_seconds = 0;     // the pauses, added up (none is waited for)
    int pending_break = 0;          // a request to stop, as the signal handler would note it
    bool to_null = false;

    void vprint(const char* format, va_list args) override;
    void write(const char* text, size_t length) override;
    void flush() override {}
    bool input_is_raw() override { return false; }
    int read_char() override;
    void poll_key() override {}
    int break_pending() override { return pending_break; }
    void ignore_breaks() override {}
    void sleep_seconds(unsigned seconds) override { slept_seconds += seconds; }
    void output_to_null() override { to_null = true; }
    void output_to_console() override { to_null = false; }
};

class FakePrograms final : public Programs {
public:
    std::string own_path = "/fake/setup.run";
    std::vector<std::string> shell_commands;
    std::vector<std::vector<std::string>> programs;  // argument vectors
    std::string current = "/fake/cwd";

    void run_shell(const char* command) override { shell_commands.emplace_back(command); }
    void run_program(const char* const* argv) override;
    bool own_executable_path(char* path, size_t size) override;
    bool current_directory(char* path, size_t size) override;
    int change_directory(const char* path) override {
        current = path;
        return 0;
    }
};

// Files, directories and symbolic links in memory, by their path in the system's form.
// A path that is absolute or has a ".." component aborts the process when `confined`
// is set, and so does a link whose target, resolved from its directory through the
// links already made, leads outside the directory it was made under: the fuzzing
// harness's check that nothing is written or linked outside the install directory.
class FakeFileSystem final : public FileSystem {
public:
    // Mode and exact time as set by the Unix record's calls.
    struct Facts {
        bool has_mode = false;
        unsigned mode = 0;
        bool has_time = false;
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
    };
    struct File {
        std::vector<uint8_t> data;
        uint32_t time = 0;
        bool read_only = false;
        Facts facts;
    };
    struct Link {
        std::string target;
        Facts facts;
    };
    std::map<std::string, File> files;
    std::set<std::string> directories;
    std::map<std::string, Facts> directory_facts;
    std::map<std::string, Link> links;
    bool run_privileged = false;
    unsigned mask = 022;
    std::string own_path = "/fake/setup.run";
    std::vector<uint8_t> own_file;
    size_t write_cap = size_t{8} << 20;  // bytes, over the whole run
    size_t written = 0;
    bool confined = false;

    size_t open_handles() const { return open_.size() + open_directories_.size(); }

    ByteSource* open_source(const char* path) override;
    void close_source(ByteSource*) override { source_.reset(); }
    int create(const char* path) override;
    bool write(int handle, const uint8_t* data, size_t length) override;
    int set_time(int handle, uint32_t dos_time) override;
    bool close(int handle) override;
    uint32_t file_time(const char* path) override;
    int attributes(const char* path) override;
    int set_attributes(const char* path, unsigned bits) override;
    bool exists(const char* path) override;
    int make_directory(const char* path) override;
    int remove(const char* path) override;
    int set_mode(int handle, unsigned mode) override;
    int set_exact_time(int handle, int64_t seconds, uint32_t nanoseconds) override;
    int open_directory(const char* base, const char* below, bool& through_link) override;
    LinkResult make_link_at(int directory, const char* name, const char* target) override;
    LinkResult replace_with_link_at(int directory, const char* name, const char* target) override;
    int set_link_time_at(int directory, const char* name, int64_t seconds, uint32_t nanoseconds) override;
    bool privileged() override { return run_privileged; }
    unsigned creation_mask() override { return mask; }

private:
    struct OpenDirectory {
        std::string root;  // the base it was opened under
        std::string path;
    };
    void check_confined(const std::string& path) const;
    void check_link_confined(const OpenDirectory& at, const std::string& target) const;
    bool parent_exists(const std::string& path) const;
    Facts* facts_of_handle(int handle);
    LinkResult put_link(int directory, const char* name, const char* target, bool replace);

    std::unique_ptr<MemorySource> source_;
    std::map<int, std::string> open_;
    std::map<int, OpenDirectory> open_directories_;
    int next_handle_ = 3;
};

// A self-extracting file in memory: a 64-byte DOS image, the trailer with the image's
// CRC-32, then the archive.
std::vector<uint8_t> installer_in_memory(const std::vector<uint8_t>& archive);

// One run of the installer on the fakes, with the arguments behind the program's name;
// gives the exit code.
// With `unix_records` false the archive is read as by a reader without the Unix record.
int run_installer(const std::vector<std::string>& arguments, FakeTerminal& terminal, FakeFileSystem& files,
                  FakePrograms& programs, bool unix_records = true);

}  // namespace qov::test
