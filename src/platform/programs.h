// Programs: running other programs, the program's own path, and the current
// directory. The POSIX form starts real processes; the fuzzing harness puts a fake in
// its place so that no input can start one.
#pragma once
#include <stddef.h>

namespace qov {

// The caller writes out what it has buffered for the console before it starts one.
class Programs {
public:
    // Runs a command line through the command interpreter and waits for it; its result
    // is not looked at.
    virtual void run_shell(const char* command) = 0;
    // Runs a program found along the search path with the given argument vector (ended
    // by nullptr) and waits for it; a failure to start it and its exit status are ignored.
    virtual void run_program(const char* const* argv) = 0;
    // Fills `path` with the full path of the running executable; false when the system
    // can't tell (or the path does not fit).
    virtual bool own_executable_path(char* path, size_t size) = 0;
    // Fills `path` with the current directory; false when it does not fit.
    virtual bool current_directory(char* path, size_t size) = 0;
    // -1 on failure.
    virtual int change_directory(const char* path) = 0;

protected:
    ~Programs() = default;
};

class PosixPrograms final : public Programs {
public:
    void run_shell(const char* command) override;
    void run_program(const char* const* argv) override;
    bool own_executable_path(char* path, size_t size) override;
    bool current_directory(char* path, size_t size) override;
    int change_directory(const char* path) override;
};

}  // namespace qov
