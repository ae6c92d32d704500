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

// The installer lives in main's frame (about 200 KiB of it), so that nothing is left
// for the C library to run at exit.
int main(int argc, char** argv) {
    qov::PosixTerminal terminal;
    qov::Installer installer({terminal, files, programs});
    return installer.run(argc, argv);
}
