// Interruption: Ctrl-C (and the other requests to stop) are noted by the handler and
// acted on by the run at its poll points, where everything is safe to call.
#pragma once

namespace qov {

void platform_install_break_handlers();
// The signal number of a pending request to stop, 0 when there is none.
int platform_break_pending();
// From now on further requests are ignored.
void platform_ignore_breaks();
// Waits until `fd` has input to read (or an error for the read to report) or, with
// `fd` negative, until `seconds` have passed; false when a request to stop came
// first, also one that came just before the wait began.
bool platform_wait_unless_break(int fd, unsigned seconds = 0);

}  // namespace qov
