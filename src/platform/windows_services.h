// The Windows forms of the system's services: the console, the file calls on the
// wide-character API and the starting of programs. Built only for Windows.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "platform/file_system.h"
#include "platform/programs.h"
#include "platform/terminal.h"

namespace qov {

class WindowsTerminal final : public Terminal {
public:
    // Installs the console handler: Ctrl-C, Ctrl-Break and the closing of the console
    // window all ask the run to stop.
    WindowsTerminal();
    void vprint(const char* format, va_list args) override;
    void write(const char* text, size_t length) override;
    void flush() override;
    bool input_is_raw() override;
    int read_char() override;
    void poll_key() override;
    int break_pending() override;
    void ignore_breaks() override;
    void sleep_seconds(unsigned seconds) override;
    void output_to_null() override;
    void output_to_console() override;
    // Where the program has its console window to itself (it was started from the
    // desktop, not from a command prompt), waits for a key before the window closes.
    void hold_own_window();

private:
    bool input_is_console_ = false;
    size_t buffered_ = 0;
    size_t taken_ = 0;
    unsigned char buffer_[512];
};

class WindowsFileSystem final : public FileSystem {
public:
    ByteSource* open_source(const char* path) override;
    void close_source(ByteSource* source) override;
    int open_directory(int at, const char* name, bool follow_links, FsOpenFailure& failure) override;
    void close_directory(int directory) override;
    int make_directory(int at, const char* name) override;
    int set_directory_read_only(int directory) override;
    int set_directory_attributes(int directory, unsigned dos_attributes) override;
    FsEntry examine(int at, const char* name) override;
    int create_new(int at, const char* name) override;
    int create_temporary(int at, unsigned permissions, char* name) override;
    bool write(int handle, const uint8_t* data, size_t length) override;
    bool text_lines_end_in_crlf() const override { return true; }
    int set_time(int handle, uint32_t dos_time) override;
    int set_read_only(int handle) override;
    int set_attributes(int handle, unsigned dos_attributes) override;
    bool close(int handle) override;
    int rename(int at, const char* from, const char* to) override;
    int remove(int at, const char* name) override;
    int set_mode_and_time(int handle, unsigned mode, int64_t seconds, uint32_t nanoseconds) override;
    int set_directory_mode_and_time(int directory, unsigned mode, int64_t seconds, uint32_t nanoseconds) override;
    LinkResult make_link_at(int directory, const char* name, const char* target, bool replace, int64_t seconds,
                            uint32_t nanoseconds) override;
    unsigned creation_mask() override;

private:
    unsigned temporary_count_ = 0;
};

class WindowsPrograms final : public Programs {
public:
    void run_shell(const char* command) override;
    void run_program(const char* const* argv) override;
    bool own_executable_path(char* path, size_t size) override;
    bool current_directory(char* path, size_t size) override;
    int change_directory(const char* path) override;
};

// The program's arguments in UTF-8, from the wide ones the system gives; argv[argc]
// is nullptr. Nullptr when they do not fit in the program's room for them.
char** utf8_arguments(int argc, wchar_t** wide_argv);

}  // namespace qov
