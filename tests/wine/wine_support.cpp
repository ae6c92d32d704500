/*
 * Joins archive bytes to a stub that is read once, writes the result as an executable in a
 * temporary directory, and starts it through Wine. Both ways of making an installer end in the
 * private constructor, and run() goes through run_windows(). The expected texts are built from the
 * same exe_ path, so they follow the installer's name and place.
 */
#include "wine/wine_support.h"

#include <stdexcept>

#include "e2e/e2e_support.h"
#include "pack/sfx.h"

namespace qov::wine {

const std::vector<uint8_t>& windows_stub() {
    // Read on the first call and kept; if the read throws, the static stays uninitialised and the
    // next call tries again.
    static const std::vector<uint8_t> stub = [] {
        std::string error;
        std::optional<std::vector<uint8_t>> bytes = pack::read_file(QOVSFX_EXE, &error);
        if (!bytes) throw std::runtime_error("the Windows stub: " + error);
        return *bytes;
    }();
    return stub;
}

std::string crlf(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Text must come in with bare "\n": an existing "\r\n" would become "\r\r\n".
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

std::string windows_path(const fs::path& path) {
    // Made absolute first, so /tmp/a/setup.exe gives Z:\tmp\a\setup.exe.
    std::string text = "Z:" + fs::absolute(path).string();
    for (char& c : text)
        if (c == '/') c = '\\';
    return text;
}

test::RunResult run_windows(const fs::path& exe, test::RunOptions options) {
    // Wine takes the program to run as its first argument, so the path goes ahead of the caller's
    // arguments.
    options.args.insert(options.args.begin(), exe.string());
    options.argv0 = QOV_WINE;
    options.env.insert(options.env.begin(), {{"WINEPREFIX", QOV_WINE_PREFIX},
                                             {"WINEDEBUG", "-all"},
                                             {"WINEDLLOVERRIDES", "mscoree,mshtml="}});
    // A floor, not a fixed limit: 10 s becomes 60 s, while 90 s stays.
    if (options.timeout < std::chrono::seconds(60)) options.timeout = std::chrono::seconds(60);
    return test::run_process(QOV_WINE, options);
}

WineInstaller::WineInstaller(const std::vector<uint8_t>& archive, const std::string& name)
    : WineInstaller(Whole{}, pack::join_sfx(windows_stub(), archive), name) {}

WineInstaller WineInstaller::from_file(const std::vector<uint8_t>& file, const std::string& name) {
    return WineInstaller(Whole{}, file, name);
}

// exe_ is built from dir_, so dir_ must stay declared before it.
WineInstaller::WineInstaller(Whole, const std::vector<uint8_t>& file, const std::string& name)
    : exe_(dir_.path() / name) {
    std::string error;
    if (!pack::write_executable(exe_, file, &error)) throw std::runtime_error(error);
}

test::RunResult WineInstaller::run(std::vector<std::string> args, test::RunOptions options) const {
    options.args = std::move(args);
    if (!options.cwd) options.cwd = dir();
    return run_windows(exe_, options);
}

std::string WineInstaller::opening() const {
    return crlf(e2e::banner(exe_.filename().string()) + "Processing archive: ") + windows_path(exe_) + "\r\n";
}

std::string WineInstaller::heading(const std::string& shown_comment, const std::string& date) const {
    return opening() + crlf("Archive date      : " + date + "\n" + shown_comment);
}

}  // namespace qov::wine
