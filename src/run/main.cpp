// The stub's main: everything happens in qovsfx_main.
#include "run/entry.h"

int main(int argc, char** argv) { return qov::qovsfx_main(argc, argv); }
