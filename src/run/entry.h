// The program's entry: start-up, help, the driver, the error verdict and the final
// command; the exit hook and the break handler.
#pragma once

namespace qov {

int qovsfx_main(int argc, char** argv);
void cleanup_at_exit();
void on_break(int signal_number);

}  // namespace qov
