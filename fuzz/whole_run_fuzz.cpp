// A whole run of the installer on an in-memory self-extracting file: list, test or
// extract, with switches and answers chosen by the input's first bytes. Everything the
// run touches is a fake: the console keeps its output (up to a cap) and answers from
// a script, pauses are counted, not waited, the display program and the final command
// are recorded, never started, and the files go into a file system in memory that
// takes at most 8 MiB and traps a path that leads outside the install directory. With
// one bit of the input a first run extracts everything before the chosen run, which
// then meets every target already there. Each input runs twice, once with small
// files written in turn and once held as a second thread writes them: exit code,
// output and the files left must be the same.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "harness.h"
#include "support/fake_services.h"

namespace {

struct Outcome {
    int exit_code = 0;
    std::string output;
    std::unique_ptr<qov::test::FakeFileSystem> files;
};

// The run the input chooses; with `background`, small files are held and written as
// by a second thread, which must change nothing the run shows or leaves.
Outcome run_chosen(const uint8_t* data, size_t size, bool background) {
    const qov::fuzz::RunChoice choice{data[0], data[1], data[2]};
    const auto arguments = qov::fuzz::run_arguments(choice);
    auto terminal = std::make_unique<qov::test::FakeTerminal>();
    auto files = std::make_unique<qov::test::FakeFileSystem>();
    auto programs = std::make_unique<qov::test::FakePrograms>();
    files->background = background;
    files->write_cap = qov::fuzz::run_write_cap(choice);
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
    return {exit_code, terminal->output, std::move(files)};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < qov::fuzz::kRunPrefix) return 0;
    const Outcome in_turn = run_chosen(data, size, false);
    const Outcome background = run_chosen(data, size, true);
    if (background.exit_code != in_turn.exit_code || background.output != in_turn.output ||
        !background.files->same_tree(*in_turn.files)) {
        std::fprintf(stderr, "files written in the background: exit code %d, not %d; output\n%s\nnot\n%s\n",
                     background.exit_code, in_turn.exit_code, background.output.c_str(), in_turn.output.c_str());
        __builtin_trap();
    }
    return 0;
}
