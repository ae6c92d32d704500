// DOS time stamps as text.
#include "format/dos_time.h"

#include <stdio.h>

namespace qov {

// Stored fields are not range-checked, yet each stays within its printed width (month up to 15,
// second up to 62), so the text is 19 characters; a stamp of 0 reads 1980-00-00 00:00:00.
void format_timestamp(char* text, uint32_t dos_time) {
    const DosTime t = unpack_dos_time(dos_time);
    snprintf(text, kTimestampTextSize, "%04u-%02u-%02u %02u:%02u:%02u", static_cast<unsigned>(t.year),
             static_cast<unsigned>(t.month), static_cast<unsigned>(t.day), static_cast<unsigned>(t.hour),
             static_cast<unsigned>(t.minute), static_cast<unsigned>(t.second));
}

}  // namespace qov
