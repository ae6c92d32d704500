// The text rules of a system whose file and process calls take UTF-16: a stored name
// becomes UTF-16 component by component, each read as UTF-8 where it is valid UTF-8
// and as code page 437 (the PC's own) otherwise; UTF-16 from the system becomes
// UTF-8; and an argument vector becomes one command line that the C runtime's rules
// split back into the same arguments; and a search path keeps only the directories
// that do not depend on the current one. Pure functions, built on every system.
#pragma once
#include <stddef.h>
#include <stdint.h>

namespace qov {

// True when the n bytes are valid UTF-8 (shortest forms, no surrogates, at most
// U+10FFFF).
bool is_valid_utf8(const char* text, size_t n);
// The UTF-16 form of a path, terminated; each part between '\' and '/' on its own
// by the rule above. False when it does not fit in `size` units.
bool widen_name(const char* text, char16_t* out, size_t size);
// The UTF-8 form of terminated UTF-16 (an unpaired surrogate becomes U+FFFD),
// terminated. False when it does not fit in `size` bytes.
bool narrow_text(const char16_t* text, char* out, size_t size);
// Appends `argument` to the command line at `line` (terminated, `used` units so far),
// with a blank before it unless it is the first, quoted so that the C runtime's
// splitting gives it back as one argument. False when it does not fit.
bool append_quoted_argument(const char16_t* argument, char16_t* line, size_t& used, size_t size);
// The entries of a ';'-separated search path that name a directory by drive and root
// ("C:\\...") or by a network root ("\\\\..."), in their order, terminated in `out`
// (which has at least the room of `path`): an empty entry, ".", or any other relative
// one would lead into the current directory, where the run has just put the files of
// an archive.
void keep_absolute_entries(const char16_t* path, char16_t* out);

}  // namespace qov
