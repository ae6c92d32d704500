// UTF-8, code page 437 and UTF-16, and the quoting of command-line arguments.
#include "platform/wide_text.h"

namespace qov {

namespace {

// Code page 437 from 0x80 to 0xFF; below 0x80 it is ASCII.
constexpr char16_t kCodePage437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC,
    0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2,
    0x00A3, 0x00A5, 0x20A7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310,
    0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB, 0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C,
    0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559,
    0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x03B1, 0x00DF,
    0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2,
    0x25A0, 0x00A0};

constexpr char32_t kReplacement = 0xFFFD;
constexpr char32_t kLastCodePoint = 0x10FFFF;

bool is_separator(char c) { return c == '\\' || c == '/'; }
bool is_continuation(uint8_t b) { return (b & 0xC0) == 0x80; }
bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// The code point of the UTF-8 sequence at `text` (at most `n` bytes) and its length;
// 0 when it is not a valid sequence.
size_t decode_utf8(const uint8_t* text, size_t n, char32_t& code) {
    // The first byte is read without a look at `n`, so a caller must pass at least one byte; both
    // loops that call this run only while k < n.
    const uint8_t b = text[0];
    size_t length;
    // The smallest code point that needs this many bytes. A longer form than necessary is refused
    // by it: C0 AF would give 0x2F, which is below 0x80.
    char32_t least;
    if (b < 0x80) {
        code = b;
        return 1;
    } else if ((b & 0xE0) == 0xC0) {
        length = 2, least = 0x80, code = b & 0x1F;
    } else if ((b & 0xF0) == 0xE0) {
        length = 3, least = 0x800, code = b & 0x0F;
    } else if ((b & 0xF8) == 0xF0) {
        length = 4, least = 0x10000, code = b & 0x07;
    } else {
        return 0;
    }
    // This must come before the loop, which would otherwise read past the n bytes when a sequence
    // is cut off at the end.
    if (length > n) return 0;
    for (size_t k = 1; k < length; ++k) {
        if (!is_continuation(text[k])) return 0;
        // Each continuation byte adds six bits: E2 82 AC goes from 0x02 to 0x82 to 0x20AC.
        code = (code << 6) | (text[k] & 0x3F);
    }
    // On this failure `code` already holds the refused value, so a caller must look at the length
    // before using it.
    if (code < least || code > kLastCodePoint || is_surrogate(code)) return 0;
    return length;
}

// One unit stays free for the terminator, which the callers write without a further check: a size
// of 4 takes three units at most. Adding to `used`, rather than subtracting from `size`, keeps a
// size of 0 from wrapping round.
bool put_unit(char16_t unit, char16_t* out, size_t& used, size_t size) {
    if (used + 1 >= size) return false;
    out[used++] = unit;
    return true;
}

// A code point above 0xFFFF becomes a surrogate pair: 0x1F600 less 0x10000 is 0xF600, whose upper
// ten bits give 0xD83D and lower ten 0xDE00. When only the first half fits, it stays in `out` and
// the result is false.
bool put_code_point(char32_t code, char16_t* out, size_t& used, size_t size) {
    if (code < 0x10000) return put_unit(static_cast<char16_t>(code), out, used, size);
    code -= 0x10000;
    return put_unit(static_cast<char16_t>(0xD800 + (code >> 10)), out, used, size) &&
           put_unit(static_cast<char16_t>(0xDC00 + (code & 0x3FF)), out, used, size);
}

// The encoding is settled for the whole part before a unit is written, so a single invalid byte
// makes every byte of the part count as code page 437, even those that would form a valid
// sequence.
bool widen_part(const uint8_t* part, size_t n, char16_t* out, size_t& used, size_t size) {
    const bool utf8 = is_valid_utf8(reinterpret_cast<const char*>(part), n);
    for (size_t k = 0; k < n;) {
        char32_t code = part[k];
        size_t length = 1;
        if (utf8)
            length = decode_utf8(part + k, n - k, code);
        else if (code >= 0x80)
            code = kCodePage437High[code - 0x80];
        // The length can't be 0 here: the check above walked the same sequences from the same
        // start, so k moves on each time.
        if (!put_code_point(code, out, used, size)) return false;
        k += length;
    }
    return true;
}

bool put_byte(char c, char* out, size_t& used, size_t size) {
    if (used + 1 >= size) return false;
    out[used++] = c;
    return true;
}

}  // namespace

// Empty text is valid, and so is pure ASCII.
bool is_valid_utf8(const char* text, size_t n) {
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    for (size_t k = 0; k < n;) {
        char32_t code;
        const size_t length = decode_utf8(bytes + k, n - k, code);
        if (length == 0) return false;
        k += length;
    }
    return true;
}

// On false, `out` may hold the beginning of the name without a terminator, so it must not be used
// as a string.
bool widen_name(const char* text, char16_t* out, size_t size) {
    if (size == 0) return false;
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(text);
    size_t used = 0;
    for (size_t k = 0; bytes[k];) {
        if (is_separator(static_cast<char>(bytes[k]))) {
            if (!put_unit(bytes[k++], out, used, size)) return false;
            continue;
        }
        // Splitting by bytes can't cut a character in two, since every byte of a multi-byte UTF-8
        // sequence is 0x80 or above. The part has at least one byte, as a separator was dealt with
        // above, so the outer loop moves on.
        size_t end = k;
        while (bytes[end] && !is_separator(static_cast<char>(bytes[end]))) ++end;
        if (!widen_part(bytes + k, end - k, out, used, size)) return false;
        k = end;
    }
    out[used] = 0;
    return true;
}

// As in widen_name, a false result can leave `out` unterminated, here even in the middle of a
// character's bytes.
bool narrow_text(const char16_t* text, char* out, size_t size) {
    if (size == 0) return false;
    size_t used = 0;
    for (size_t k = 0; text[k]; ++k) {
        char32_t code = text[k];
        // Reading text[k + 1] stays within the text: text[k] is not the terminator, and a
        // terminator in the next place fails the range test.
        if (code >= 0xD800 && code <= 0xDBFF && text[k + 1] >= 0xDC00 && text[k + 1] <= 0xDFFF) {
            // The reverse of put_code_point: 0xD83D 0xDE00 gives 0x10000 + 0xF400 + 0x200 =
            // 0x1F600.
            code = 0x10000 + ((code - 0xD800) << 10) + (text[k + 1] - 0xDC00);
            ++k;
        } else if (is_surrogate(code)) {
            code = kReplacement;
        }
        bool fits;
        if (code < 0x80) {
            fits = put_byte(static_cast<char>(code), out, used, size);
        } else if (code < 0x800) {
            // The lead byte carries the bits above the lowest six: 0xE9 becomes C3 A9.
            fits = put_byte(static_cast<char>(0xC0 | (code >> 6)), out, used, size) &&
                   put_byte(static_cast<char>(0x80 | (code & 0x3F)), out, used, size);
        } else if (code < 0x10000) {
            fits = put_byte(static_cast<char>(0xE0 | (code >> 12)), out, used, size) &&
                   put_byte(static_cast<char>(0x80 | ((code >> 6) & 0x3F)), out, used, size) &&
                   put_byte(static_cast<char>(0x80 | (code & 0x3F)), out, used, size);
        } else {
            fits = put_byte(static_cast<char>(0xF0 | (code >> 18)), out, used, size) &&
                   put_byte(static_cast<char>(0x80 | ((code >> 12) & 0x3F)), out, used, size) &&
                   put_byte(static_cast<char>(0x80 | ((code >> 6) & 0x3F)), out, used, size) &&
                   put_byte(static_cast<char>(0x80 | (code & 0x3F)), out, used, size);
        }
        if (!fits) return false;
    }
    out[used] = 0;
    return true;
}

// The C runtime splits at blanks and tabs outside quotes; inside an argument, 2n
// backslashes before a quote give n backslashes and the quote opens or closes, 2n + 1
// give n and a literal quote; backslashes before anything else are literal. So an
// argument without blank, tab or quote (and not empty) goes as it is, and any other
// goes in quotes with each quote, and the backslashes before it and at the end,
// escaped.
bool append_quoted_argument(const char16_t* argument, char16_t* line, size_t& used, size_t size) {
    // `used` alone tells whether this is the first argument, so the caller starts it at 0 and
    // passes it on unchanged from call to call.
    if (used > 0 && !put_unit(u' ', line, used, size)) return false;
    // An empty argument starts as not plain and so goes out as a pair of quotes; without them it
    // would vanish from the command line.
    bool plain = argument[0] != 0;
    for (const char16_t* p = argument; *p; ++p)
        if (*p == u' ' || *p == u'\t' || *p == u'"' || *p == u'\n' || *p == u'\v') plain = false;
    if (plain) {
        for (const char16_t* p = argument; *p; ++p)
            if (!put_unit(*p, line, used, size)) return false;
        // The terminator is not counted in `used`, so the next argument's blank overwrites it.
        line[used] = 0;
        return true;
    }
    if (!put_unit(u'"', line, used, size)) return false;
    for (const char16_t* p = argument;; ++p) {
        size_t backslashes = 0;
        while (*p == u'\\') ++backslashes, ++p;
        const size_t escaped = *p == 0 ? 2 * backslashes : *p == u'"' ? 2 * backslashes + 1 : backslashes;
        for (size_t k = 0; k < escaped; ++k)
            if (!put_unit(u'\\', line, used, size)) return false;
        // The break comes after the backslashes are written, so those at the end are not lost.
        if (*p == 0) break;
        if (!put_unit(*p, line, used, size)) return false;
    }
    if (!put_unit(u'"', line, used, size)) return false;
    line[used] = 0;
    return true;
}

namespace {

bool is_separator(char16_t c) { return c == u'\\' || c == u'/'; }

bool is_drive_letter(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z'); }

// Whether the n units of an entry (quotes left out) begin at a drive's root or a
// network root.
bool is_absolute_entry(const char16_t* entry, size_t n) {
    // The separator after the colon is required: "C:" or "C:tools" would depend on the current
    // directory of that drive.
    if (n >= 3 && is_drive_letter(entry[0]) && entry[1] == u':' && is_separator(entry[2])) return true;
    return n >= 3 && is_separator(entry[0]) && is_separator(entry[1]);
}

}  // namespace

// `out` can't outgrow `path`: units are only copied or dropped, and each ';' written stands for
// one read. For example, .;"C:\Tools";;D:\Bin becomes C:\Tools;D:\Bin.
void keep_absolute_entries(const char16_t* path, char16_t* out) {
    size_t used = 0;
    const char16_t* p = path;
    while (*p) {
        const char16_t* end = p;
        while (*end && *end != u';') ++end;
        const char16_t* first = p;
        size_t n = static_cast<size_t>(end - p);
        // Two units at least, so that a lone quote is not taken for both the opening and the
        // closing one.
        if (n >= 2 && first[0] == u'"' && first[n - 1] == u'"') ++first, n -= 2;
        if (is_absolute_entry(first, n)) {
            // The ';' goes before a kept entry, not after it, so dropped entries leave no empty
            // one behind, which would itself mean the current directory.
            if (used > 0) out[used++] = u';';
            for (size_t k = 0; k < n; ++k) out[used++] = first[k];
        }
        p = *end ? end + 1 : end;
    }
    out[used] = 0;
}

}  // namespace qov
