// The stub's main: the installer on the system's own services; its exit code ends the
// process.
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
    return installer.run(argc, argv);
}
