// The layout of a QOV archive as it lies in a file: basic headers, their fixed part,
// flags, hosts, file types, methods, attribute bits, extended headers, the end marker
// and the self-extractor's trailer. The reader, the writer and the tests take every
// one of these facts from here.
//
// An archive is a main header, then for each member a file header with its extended
// headers and its data, then the end marker. A basic header is the two id bytes
// 60 EA, a 16-bit body size, the body and the CRC-32 of the body (all little-endian);
// extended headers follow it, each a 16-bit size, that many bytes and a CRC-32, until
// a size of 0.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qov {

constexpr uint16_t kHeaderId = 0xEA60;
constexpr uint8_t kHeaderIdLow = kHeaderId & 0xFF;
constexpr uint8_t kHeaderIdHigh = kHeaderId >> 8;
constexpr uint16_t kMaxHeaderSize = 2600;  // the largest body a reader takes
constexpr size_t kHeaderCrcSize = 4;
constexpr size_t kExtendedCrcSize = 4;
// Id, body size, CRC-32 and the extended headers' closing size of 0.
constexpr size_t kBasicHeaderOverhead = 2 + 2 + kHeaderCrcSize + 2;
// The end marker: a basic header whose body size is 0.
constexpr uint8_t kEndMarker[4] = {kHeaderIdLow, kHeaderIdHigh, 0x00, 0x00};

// The fixed part of a body: offsets of its fields.
constexpr size_t kFixedPartSize = 28;
constexpr size_t kAtFirstHeaderSize = 0;  // 1 byte: where the name begins
constexpr size_t kAtArchiverVersion = 1;
constexpr size_t kAtMinVersion = 2;
constexpr size_t kAtHostOs = 3;
constexpr size_t kAtFlags = 4;
constexpr size_t kAtMethod = 5;
constexpr size_t kAtFileType = 6;
constexpr size_t kAtGarbleModifier = 7;
constexpr size_t kAtTimestamp = 8;         // 4 bytes, DOS date and time
constexpr size_t kAtCompressedSize = 12;   // 4 bytes
constexpr size_t kAtOriginalSize = 16;     // 4 bytes
constexpr size_t kAtFileCrc = 20;          // 4 bytes; the main header's envelope position
constexpr size_t kAtFilespecPos = 24;      // 2 bytes: where the file name begins in the path
constexpr size_t kAtFileMode = 26;         // 2 bytes: DOS attributes

// Names and comments: the room a reader keeps for them, terminator included.
constexpr size_t kNameSize = 512;
constexpr size_t kCommentSize = 2048;
constexpr size_t kMaxNameLength = kNameSize - 1;
constexpr size_t kMaxCommentLength = kCommentSize - 1;

// Header flag bits.
constexpr uint8_t kFlagGarbled = 0x01;
constexpr uint8_t kFlagSlashPaths = 0x10;
constexpr uint8_t kFlagEnvelope = 0x40;
constexpr uint8_t kFlagLongNameInComment = 0x80;

// File types.
constexpr uint16_t kTypeBinary = 0;
constexpr uint16_t kTypeText = 1;
constexpr uint16_t kTypeMainHeader = 2;
constexpr uint16_t kTypeDirectory = 3;

// Methods: 0 stores the data as it is; 1 to 4 compress it with the one stream format.
constexpr uint8_t kMethodStored = 0;
constexpr uint8_t kMethodCompressed = 1;

// Host systems with a meaning of their own.
constexpr uint8_t kHostMsDos = 0;
constexpr uint8_t kHostUnix = 2;
constexpr uint8_t kHostWin95 = 10;

// DOS attribute bits of the file mode.
constexpr uint16_t kAttrReadOnly = 0x01;
constexpr uint16_t kAttrHidden = 0x02;
constexpr uint16_t kAttrSystem = 0x04;
constexpr uint16_t kAttrDirectory = 0x10;
constexpr uint16_t kAttrArchive = 0x20;

// The self-extractor's trailer between the stub's image and the archive: a 16-bit
// word, then the CRC-32 of the image.
constexpr size_t kTrailerSize = 6;

// How far behind the image the archive's main header may begin: below this offset
// behind a DOS image (an absolute bound), below the image size plus this much behind
// an ELF or a PE image.
constexpr uint64_t kScanReach = 30000;

}  // namespace qov
