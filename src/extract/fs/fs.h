// The file-system layer: every file-system operation of the extraction path goes
// through these calls. `long_names` tells whether names are used as stored (a file
// system that takes long names) or in the upper-cased short form.
#pragma once
#include <cstddef>
#include <cstdio>

namespace qov {

extern bool long_names;

void detect_long_names();
// Opens a stream ("rb", "r+b", "wb", "w"); nullptr on failure.
std::FILE* fs_open(const char* path, const char* mode);
// Opens a path that is already in the system's form (the program's own file).
std::FILE* fs_open_system(const char* path, const char* mode);
// Action 0 gets the DOS attribute bits, 1 sets them; -1 on failure.
int fs_attributes(const char* path, int action, unsigned bits);
// Mode 0 asks for existence, 2 for write access; 0 when allowed, -1 when not.
int fs_access(const char* path, int mode);
bool fs_exists(const char* path);
int fs_mkdir(const char* path);
int fs_delete(const char* path);
// The system's form of a stored path: separators become the system's, a drive prefix
// is dropped. False when it does not fit.
bool fs_system_path(const char* path, char* out, size_t size);
// Upper-cases the ASCII letters in place when long names are not in use.
void fs_fold_case(char* text);

}  // namespace qov
