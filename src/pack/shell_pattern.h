// Shell wildcards, as the exclude patterns use them: '*' any run of characters, '?'
// any one, "[...]" one of a set (ranges, '!' or '^' for none of it, a ']' first is a
// member), '\' takes the next character as it is. With `whole_path`, none of these
// matches a '/', so that a wildcard stays within one component.
#pragma once

namespace qov::pack {

bool shell_pattern_matches(const char* pattern, const char* text, bool whole_path);

}  // namespace qov::pack
