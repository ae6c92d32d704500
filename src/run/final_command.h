// The final command that the command line names, run when the extraction is done.
#pragma once

namespace qov {

// Asks (or announces, for a secured run) and runs the command of switch !, if any.
void offer_final_command();
void run_final_command(const char* command);
// Makes the path (with an optional drive letter) the current directory; failures are
// ignored.
void change_directory(const char* path);

}  // namespace qov
