// A whole run of the installer on an in-memory self-extracting file: list, test or
// extract, with switches and answers chosen by the input's first bytes. Everything the
// run touches is a fake: the console keeps its output (up to a cap) and answers from
// a script, pauses are counted, not waited, the display program and the final command
// are recorded, never started, and the files go into a file system in memory that
// takes at most 8 MiB and traps a path that leads outside the install directory. With
// one bit of the input a first run extracts everything before the chosen run, which
// then meets every target already there.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>

#include "harness.h"
#include "support/fake_services.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < qov::fuzz::kRunPrefix) return 0;
    const qov::fuzz::RunChoice choice{data[0], data[1], data[2]};
    const auto arguments = qov::fuzz::run_arguments(choice);
    auto terminal = std::make_unique<qov::test::FakeTerminal>();
    auto files = std::make_unique<qov::test::FakeFileSystem>();
    auto programs = std::make_unique<qov::test::FakePrograms>();
    terminal->input = qov::fuzz::run_answers(choice);
    terminal->output_cap = 1 << 16;
    files->own_file.assign(data + qov::fuzz::kRunPrefix, data + size);
    if (qov::fuzz::run_over_existing(choice)) {
        auto first_terminal = std::make_unique<qov::test::FakeTerminal>();
        first_terminal->output_cap = 1 << 16;
        files->confined = true;
        const int first_exit = qov::test::run_installer(qov::fuzz::first_run_arguments(), *first_terminal, *files,
                                                        *programs);
        if ((first_exit != 0 && first_exit != 1) || files->open_handles() != 0) {
            std::fprintf(stderr, "first run: exit code %d, %zu left open\n", first_exit, files->open_handles());
            __builtin_trap();
        }
        files->written = 0;
    }
    // With no arguments the archive's built-in command line may name any directory.
    files->confined = !arguments.empty();
    const int exit_code = qov::test::run_installer(arguments, *terminal, *files, *programs);
    if (exit_code != 0 && exit_code != 1) {
        std::fprintf(stderr, "exit code %d\n", exit_code);
        __builtin_trap();
    }
    if (files->open_handles() != 0) {
        std::fprintf(stderr, "a file was left open\n");
        __builtin_trap();
    }
    return 0;
}
