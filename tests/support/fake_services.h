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

// Files, directories and symbolic links in memory, by their path in the system's form
// ("" is the working directory). A directory handle stands for the path it was opened
// at; every other call names one entry of an open directory. When `confined` is set,
// two traps abort the process: a path that is absolute or has a ".." component, and a
// link whose target, resolved from its directory through the links already there,
// leads outside the directory the walk entered without following links (the deepest
// directory on the handle's way that was opened with links followed: the install
// directory). They are the fuzzing harness's check that nothing is written or linked
// outside the install directory.
class FakeFileSystem final : public FileSystem {
public:
    // Mode and exact time as set by the Unix record's calls.
    struct Facts {
        bool has_mode = false;
        unsigned mode = 0;
        bool has_time = false;
        int64_t seconds = 0;
        uint32_t nanoseconds = 0;
        bool operator==(const Facts&) const = default;
    };
    struct File {
        std::vector<uint8_t> data;
        uint32_t time = 0;
        bool read_only = false;
        Facts facts;
        bool operator==(const File&) const = default;
    };
    struct Link {
        std::string target;
        Facts facts;
        bool operator==(const Link&) const = default;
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
    bool text_in_crlf = false;  // text files' lines end in CR LF, as on Windows
    // Small new files are held as a second thread would write them: a failed write of
    // one is told only by settle, which then removes it. A held file closed while
    // another is still unsettled aborts the process (the walk must settle first).
    bool background = false;
    // The close of the file at this path fails, as a write that the system reports
    // only then would (its bytes are all there).
    std::string failing_close;

    // The same files, directories and links, with the same facts.
    bool same_tree(const FakeFileSystem& other) const {
        return files == other.files && directories == other.directories &&
               directory_facts == other.directory_facts && links == other.links;
    }

    // Files and directories still open.
    size_t open_handles() const { return open_.size() + open_directories_.size(); }

    ByteSource* open_source(const char* path) override;
    void close_source(ByteSource*) override { source_.reset(); }
    int open_directory(int at, const char* name, bool follow_links, FsOpenFailure& failure) override;
    void close_directory(int directory) override { open_directories_.erase(directory); }
    int make_directory(int at, const char* name) override;
    int set_directory_read_only(int directory) override;
    FsEntry examine(int at, const char* name) override;
    int create_new(int at, const char* name) override;
    int create_temporary(int at, unsigned permissions, char* name) override;
    bool write(int handle, const uint8_t* data, size_t length) override;
    bool text_lines_end_in_crlf() const override { return text_in_crlf; }
    int set_time(int handle, uint32_t dos_time) override;
    int set_read_only(int handle) override;
    bool close(int handle) override;
    void discard(int handle) override;
    bool hold(int handle, int at, const char* name) override;
    bool settle(size_t& written) override;
    bool write_held_now(int handle, size_t& written) override;
    int rename(int at, const char* from, const char* to) override;
    int remove(int at, const char* name) override;
    int set_mode_and_time(int handle, unsigned mode, int64_t seconds, uint32_t nanoseconds) override;
    int set_directory_mode_and_time(int directory, unsigned mode, int64_t seconds, uint32_t nanoseconds) override;
    LinkResult make_link_at(int directory, const char* name, const char* target, bool replace, int64_t seconds,
                            uint32_t nanoseconds) override;
    unsigned creation_mask() override { return run_privileged ? 0 : mask; }

private:
    struct OpenDirectory {
        std::string path;
        std::string root;  // where links must stay: see the class comment
    };
    // The open directory of a handle (kFsWorkingDirectory: ""); aborts on one that is
    // not open.
    OpenDirectory directory_of(int at) const;
    // The path of `name` inside the open directory `at`; checked when confined.
    std::string path_of(int at, const char* name) const;
    void check_confined(const std::string& path) const;
    void check_link_confined(const OpenDirectory& at, const std::string& target) const;
    bool parent_exists(const std::string& path) const;
    bool exists(const std::string& path) const {
        return directories.count(path) || files.count(path) || links.count(path);
    }
    Facts* facts_of_file(int handle);
    Facts* facts_of_directory(int directory);

    std::unique_ptr<MemorySource> source_;
    std::map<int, std::string> open_;
    std::map<int, OpenDirectory> open_directories_;
    int next_handle_ = 3;
    unsigned temporaries_ = 0;
    int held_ = -1;                // the held file being written
    bool held_failed_ = false;
    size_t held_written_ = 0;      // its bytes accepted before a write failed
    bool in_hands_ = false;        // a held file closed and not yet settled
    bool in_hands_failed_ = false;
    size_t in_hands_written_ = 0;
    std::string in_hands_path_;
};

// A self-extracting file in memory: a 64-byte DOS image, the trailer with the image's
// CRC-32, then the archive.
std::vector<uint8_t> installer_in_memory(const std::vector<uint8_t>& archive);

// One run of the installer on the fakes, with the arguments behind the program's name;
// gives the exit code. With `unix_records` false the archive is read as by a reader
// without the Unix record.
int run_installer(const std::vector<std::string>& arguments, FakeTerminal& terminal, FakeFileSystem& files,
                  FakePrograms& programs, bool unix_records = true);

}  // namespace qov::test
