// Status: what a reader, the decoder or a writer of one layer reports to the layer
// above. Only the run decides what the user is told and whether the run ends.
#pragma once
#include <stdint.h>

namespace qov {

enum class Status : uint8_t {
    kOk,
    kOutOfData,    // the file ended where more was needed
    kBadData,      // compressed data that cannot be decoded
    kBadHeader,    // no valid header where one must be
    kBadImage,     // the program's own image fails its check
    kHeaderCrc,    // a header whose body fails its CRC-32
    kWriteFailed,  // the output could not be written
    kInterrupted,  // a request to stop arrived
    kQuit,         // the user answered Quit (or the input closed)
    kRawInput,     // the console cannot take an answer
};

inline bool ok(Status s) { return s == Status::kOk; }

}  // namespace qov
