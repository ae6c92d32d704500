// The reader's main, qovx FILE [installer command line]: the installer on the system's
// own services, reading FILE in place of its own file. A first argument that begins
// with '-' is no file: the installer then answers it (help, version) or shows the
// usage. On Windows the arguments come in wide and go on in UTF-8.
#include "platform/system_services.h"
#include "run/installer.h"

namespace {

qov::SystemFileSystem files;
qov::SystemPrograms programs;

int read_file(int argc, char** argv) {
    qov::SystemTerminal terminal;
    static qov::Installer installer({terminal, files, programs});
    const bool file_given = argc > 1 && argv[1][0] != '-';
    if (!file_given) return installer.read_file(nullptr, argc, argv);
    const char* file = argv[1];
    argv[1] = argv[0];
    return installer.read_file(file, argc - 1, argv + 1);
}

}  // namespace

#if defined(_WIN32)
extern "C" int wmain(int argc, wchar_t** wide_argv) {
    char** argv = qov::utf8_arguments(argc, wide_argv);
    return argv ? read_file(argc, argv) : 1;
}
#else
int main(int argc, char** argv) { return read_file(argc, argv); }
#endif
