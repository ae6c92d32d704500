// The security envelope. There is no verification scheme for it here: the hook reports
// no damage, and because nothing has been verified the run never counts as secured
// (the driver leaves `secured` clear, so a final command is always asked about).
#include "run/envelope.h"

namespace qov {

int verify_envelope(ArchiveStream&, uint32_t) { return 0; }

}  // namespace qov
