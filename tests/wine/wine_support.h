// The Windows programs under Wine: an installer made from the Windows stub in a fresh
// directory, run by Wine in the test run's one Wine prefix (which a CTest fixture has
// made and whose server it keeps running), and the texts it prints, whose lines end
// in CR LF as text-mode output does on Windows.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/sfx_runner.h"

namespace qov::wine {

namespace fs = std::filesystem;

// The Windows stub's bytes (QOVSFX_EXE).
const std::vector<uint8_t>& windows_stub();
// Every "\n" of the text as "\r\n".
std::string crlf(const std::string& text);
// The Windows form of a path of this system, as Wine shows it (drive Z: is the root).
std::string windows_path(const fs::path& path);

// Runs a Windows program under Wine with the options (arguments, directory, input,
// environment on top of Wine's own settings).
test::RunResult run_windows(const fs::path& exe, test::RunOptions options);

// One installer made from the Windows stub, in its own temporary directory.
class WineInstaller {
public:
    // From archive bytes, joined to the Windows stub.
    explicit WineInstaller(const std::vector<uint8_t>& archive, const std::string& name = "setup.exe");
    // From the whole file, as it is.
    static WineInstaller from_file(const std::vector<uint8_t>& file, const std::string& name = "setup.exe");

    const fs::path& dir() const { return dir_.path(); }
    const fs::path& exe() const { return exe_; }
    // Runs it; the working directory defaults to dir().
    test::RunResult run(std::vector<std::string> args = {}, test::RunOptions options = {}) const;
    // Banner and "Processing archive" line, and those with the date and comment, in CR LF.
    std::string opening() const;
    std::string heading(const std::string& shown_comment, const std::string& date = "1999-12-31 23:59:58") const;

private:
    struct Whole {};
    WineInstaller(Whole, const std::vector<uint8_t>& file, const std::string& name);
    test::TempDir dir_;
    fs::path exe_;
};

}  // namespace qov::wine
