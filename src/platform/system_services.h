// The services of the system the program is built for, under one name each.
#pragma once
#if defined(_WIN32)
#include "platform/windows_services.h"
namespace qov {
using SystemTerminal = WindowsTerminal;
using SystemFileSystem = WindowsFileSystem;
using SystemPrograms = WindowsPrograms;
}  // namespace qov
#else
#include "platform/file_system.h"
#include "platform/programs.h"
#include "platform/terminal.h"
namespace qov {
using SystemTerminal = PosixTerminal;
using SystemFileSystem = PosixFileSystem;
using SystemPrograms = PosixPrograms;
}  // namespace qov
#endif
