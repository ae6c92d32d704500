// DOS-style wildcard matching of file names: "*" runs to the next dot, "?" matches one
// character or nothing before a dot, with no backtracking; ASCII letters match
// regardless of case.
#pragma once

namespace qov {

bool wildcard_match(const char* name, const char* pattern);

}  // namespace qov
