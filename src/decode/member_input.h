// What the decoder reads from and writes to. MemberInput is the member's compressed
// data in the archive stream: a count of the data bytes not yet fetched and the key
// stream that unscrambles a garbled member. OutputSink takes the decoded bytes and
// the progress calls; a status other than kOk from either ends the member.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "archive/archive_stream.h"
#include "decode/garble.h"
#include "format/status.h"

namespace qov {

struct MemberInput {
    ArchiveStream* stream;
    uint32_t remaining;  // data bytes not yet fetched
    Garble garble;

    // The next data byte of the member, unscrambled; 0 once the member's data is used
    // up. A byte past the end of the file reads as 255 and still counts.
    uint8_t fetch_byte() {
        if (remaining == 0) return 0;
        --remaining;
        uint8_t byte = static_cast<uint8_t>(stream->getc());
        if (garble.on()) byte ^= garble.next_key();
        return byte;
    }
};

class OutputSink {
public:
    // The next produced bytes, in order.
    virtual Status write(const uint8_t* data, size_t length) = 0;
    // How far the member has got: bytes produced (a match counted whole at once) and
    // data bytes not yet taken by the bit input.
    virtual Status progress(uint32_t produced, uint32_t data_remaining) = 0;

protected:
    ~OutputSink() = default;
};

}  // namespace qov
