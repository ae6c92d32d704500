// The stub's main: the installer on the system's own services; its exit code ends the
// process. On Windows the arguments come in wide and go on in UTF-8, and a console
// window of the installer's own stays open until a key is pressed.
#include "platform/system_services.h"
#include "run/installer.h"

namespace {

qov::SystemFileSystem files;
qov::SystemPrograms programs;

}  // namespace

// The installer lives in main's frame (about 200 KiB of it), so that nothing is left
// for the C library to run at exit.
#if defined(_WIN32)
extern "C" int wmain(int argc, wchar_t** wide_argv) {
    qov::SystemTerminal terminal;
    char** argv = qov::utf8_arguments(argc, wide_argv);
    if (!argv) return 1;
    qov::Installer installer({terminal, files, programs});
    const int exit_code = installer.run(argc, argv);
    terminal.hold_own_window();
    return exit_code;
}
#else
int main(int argc, char** argv) {
    qov::SystemTerminal terminal;
    qov::Installer installer({terminal, files, programs});
    return installer.run(argc, argv);
}
#endif
