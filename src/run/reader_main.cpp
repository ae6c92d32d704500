// The reader's main, qovx FILE [installer command line]: the installer on the system's
// own services, reading FILE in place of its own file. A first argument that begins
// with '-' is no file: the installer then answers it (help, version) or shows the
// usage.
#include "platform/file_system.h"
#include "platform/programs.h"
#include "platform/terminal.h"
#include "run/installer.h"

namespace {

qov::PosixFileSystem files;
qov::PosixPrograms programs;

}  // namespace

int main(int argc, char** argv) {
    qov::PosixTerminal terminal;
    static qov::Installer installer({terminal, files, programs});
    const bool file_given = argc > 1 && argv[1][0] != '-';
    if (!file_given) return installer.read_file(nullptr, argc, argv);
    const char* file = argv[1];
    argv[1] = argv[0];
    return installer.read_file(file, argc - 1, argv + 1);
}
