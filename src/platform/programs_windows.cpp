// Programs and directories on Windows: the final command goes to the command
// interpreter that COMSPEC names (with /d, so that no command the registry sets runs
// first, and /s /c, so that the line arrives as it was given); the display program is
// looked for along PATH alone (its directories named from a root), with ".exe", and gets its arguments as one command line
// quoted by the C runtime's rules, so that each arrives as one argument. The own file
// is the module's name. Paths come and go in UTF-8.
#include <stdio.h>
#include <string.h>
#include <windows.h>

#include "platform/wide_text.h"
#include "platform/windows_services.h"

namespace qov {

namespace {

constexpr size_t kWideLineSize = 32768;
constexpr size_t kWidePathSize = 1024;
constexpr wchar_t kInterpreterVariable[] = L"COMSPEC";
constexpr wchar_t kDefaultInterpreter[] = L"\\cmd.exe";  // in the system directory
constexpr wchar_t kInterpreterSwitches[] = L" /d /s /c \"";
constexpr wchar_t kProgramExtension[] = L".exe";
// Room for the UTF-8 form of the arguments, and for their pointers.
constexpr size_t kArgumentBytes = 32768;
constexpr int kMaxArguments = 1024;

wchar_t* as_wide(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }
char16_t* as_utf16(wchar_t* text) { return reinterpret_cast<char16_t*>(text); }

wchar_t line[kWideLineSize];

// Starts the program with the command line and waits for it; a program that cannot be
// started is as one that ran and failed.
void start_and_wait(const wchar_t* program, wchar_t* command_line) {
    STARTUPINFOW startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program, command_line, nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &process))
        return;
    WaitForSingleObject(process.hProcess, INFINITE);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

bool append(const wchar_t* text, size_t& used) {
    const size_t n = wcslen(text);
    if (used + n + 1 > kWideLineSize) return false;
    memcpy(line + used, text, (n + 1) * sizeof(wchar_t));
    used += n;
    return true;
}

}  // namespace

void WindowsPrograms::run_shell(const char* command) {
    fflush(stdout);
    wchar_t interpreter[kWidePathSize];
    const DWORD n = GetEnvironmentVariableW(kInterpreterVariable, interpreter, kWidePathSize);
    if (n == 0 || n >= kWidePathSize) {
        // Never one found in the current directory, which the run has just filled.
        const UINT d = GetSystemDirectoryW(interpreter, kWidePathSize - sizeof kDefaultInterpreter);
        if (d == 0 || d >= kWidePathSize - sizeof kDefaultInterpreter) return;
        memcpy(interpreter + d, kDefaultInterpreter, sizeof kDefaultInterpreter);
    }
    char16_t wide_command[kWideLineSize / 2];
    if (!widen_name(command, wide_command, kWideLineSize / 2)) return;
    size_t used = 0;
    line[0] = 0;
    if (!append_quoted_argument(as_utf16(interpreter), as_utf16(line), used, kWideLineSize)) return;
    if (!append(kInterpreterSwitches, used) || !append(as_wide(wide_command), used) || !append(L"\"", used)) return;
    start_and_wait(interpreter, line);
}

void WindowsPrograms::run_program(const char* const* argv) {
    fflush(stdout);
    wchar_t search_path[kWideLineSize / 4];
    const DWORD n = GetEnvironmentVariableW(L"PATH", search_path, kWideLineSize / 4);
    if (n == 0 || n >= kWideLineSize / 4) return;
    // Only directories named from a root: a relative entry (".", an empty one) would
    // find a program that the archive has just put into the install directory.
    wchar_t absolute_path[kWideLineSize / 4];
    keep_absolute_entries(as_utf16(search_path), as_utf16(absolute_path));
    if (absolute_path[0] == 0) return;
    char16_t name[kWidePathSize];
    wchar_t program[kWidePathSize];
    if (!widen_name(argv[0], name, kWidePathSize)) return;
    const DWORD found = SearchPathW(absolute_path, as_wide(name), kProgramExtension, kWidePathSize, program, nullptr);
    if (found == 0 || found >= kWidePathSize) return;
    size_t used = 0;
    line[0] = 0;
    for (const char* const* arg = argv; *arg; ++arg) {
        char16_t wide[kWidePathSize];
        if (!widen_name(*arg, wide, kWidePathSize)) return;
        if (!append_quoted_argument(wide, as_utf16(line), used, kWideLineSize)) return;
    }
    start_and_wait(program, line);
}

bool WindowsPrograms::own_executable_path(char* path, size_t size) {
    wchar_t wide[kWidePathSize];
    const DWORD n = GetModuleFileNameW(nullptr, wide, kWidePathSize);
    if (n == 0 || n >= kWidePathSize) return false;
    return narrow_text(as_utf16(wide), path, size);
}

bool WindowsPrograms::current_directory(char* path, size_t size) {
    wchar_t wide[kWidePathSize];
    const DWORD n = GetCurrentDirectoryW(kWidePathSize, wide);
    if (n == 0 || n >= kWidePathSize) return false;
    return narrow_text(as_utf16(wide), path, size);
}

int WindowsPrograms::change_directory(const char* path) {
    char16_t wide[kWidePathSize];
    if (!widen_name(path, wide, kWidePathSize)) return -1;
    return SetCurrentDirectoryW(as_wide(wide)) ? 0 : -1;
}

char** utf8_arguments(int argc, wchar_t** wide_argv) {
    static char bytes[kArgumentBytes];
    static char* pointers[kMaxArguments + 1];
    if (argc < 0 || argc > kMaxArguments) return nullptr;
    size_t used = 0;
    for (int k = 0; k < argc; ++k) {
        if (!narrow_text(as_utf16(wide_argv[k]), bytes + used, kArgumentBytes - used)) return nullptr;
        pointers[k] = bytes + used;
        used += strlen(bytes + used) + 1;
    }
    pointers[argc] = nullptr;
    return pointers;
}

}  // namespace qov
