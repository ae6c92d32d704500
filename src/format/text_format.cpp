// Text formatting: one pass over the format, each conversion made in a small buffer and
// padded to its width.
#include "format/text_format.h"

#include <stdint.h>

namespace qov {

namespace {

// What stands between '%' and the conversion letter. A precision of -1 means none was given; only
// %s applies it.
struct Spec {
    bool left = false;
    bool zero = false;
    int width = 0;
    int precision = -1;
    int length = 0;  // -1 h, 0 none, 1 l, 2 ll or z
};

// Sends pieces of text to the callback in order and counts every character handed over, whether or
// not the callback keeps it. That count becomes format_text's result.
class Writer {
public:
    Writer(TextOut out, void* context) : out_(out), context_(context) {}
    void put(const char* text, size_t length) {
        if (length == 0) return;
        out_(context_, text, length);
        count_ += length;
    }
    // Sends the run in pieces of up to 16, so n = 35 goes out as 16, 16 and 3; zero or less sends
    // nothing.
    void pad(char c, int n) {
        char run[16];
        for (char& r : run) r = c;
        for (; n > 0; n -= 16) put(run, n < 16 ? static_cast<size_t>(n) : 16);
    }
    // The text padded to the conversion's width; zero padding goes after a sign.
    void field(const Spec& spec, const char* text, size_t length, bool may_zero_pad) {
        // Text longer than the width gives a fill of 0 and goes out whole; a width never cuts.
        const int fill = spec.width > static_cast<int>(length) ? spec.width - static_cast<int>(length) : 0;
        if (spec.left) {
            put(text, length);
            pad(' ', fill);
        } else if (spec.zero && may_zero_pad) {
            // The sign must precede the zeros: "-42" in width 6 goes out as "-", "000", "42".
            const size_t sign = (length > 0 && text[0] == '-') ? 1 : 0;
            put(text, sign);
            pad('0', fill);
            put(text + sign, length - sign);
        } else {
            pad(' ', fill);
            put(text, length);
        }
    }
    int count() const { return static_cast<int>(count_); }

private:
    TextOut out_;
    void* context_;
    size_t count_ = 0;
};

// Writes the digits backwards, the last one just before end, and returns how many there are; the
// text therefore starts at end minus the result. No terminator is written.
size_t digits_of(uint64_t value, unsigned base, bool upper, char* end) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    char* p = end;
    // The body runs at least once, so a value of 0 still yields the digit "0".
    do {
        *--p = digits[value % base];
        value /= base;
    } while (value != 0);
    return static_cast<size_t>(end - p);
}

struct BufferOut {
    char* at;
    size_t room;  // characters that still fit, the NUL not counted
};

// The TextOut callback behind format_to_buffer: copies what still fits and drops the rest without
// reporting it, so formatting runs on and the count stays complete.
void to_buffer(void* context, const char* text, size_t length) {
    BufferOut& b = *static_cast<BufferOut*>(context);
    const size_t n = length < b.room ? length : b.room;
    for (size_t k = 0; k < n; ++k) b.at[k] = text[k];
    b.at += n;
    b.room -= n;
}

}  // namespace

int format_text(TextOut out, void* context, const char* format, va_list args) {
    va_list ap;
    // Arguments are taken from a copy, which leaves the caller's list where it was; the copy needs
    // its own va_end below.
    va_copy(ap, args);
    Writer w(out, context);
    const char* f = format;
    while (*f) {
        if (*f != '%') {
            const char* start = f;
            while (*f && *f != '%') ++f;
            w.put(start, static_cast<size_t>(f - start));
            continue;
        }
        ++f;
        Spec spec;
        for (;; ++f) {
            if (*f == '-') spec.left = true;
            else if (*f == '0') spec.zero = true;
            else break;
        }
        if (*f == '*') {
            spec.width = va_arg(ap, int);
            // A negative width from an argument means left alignment in the width's absolute
            // value, so -5 acts like "%-5".
            if (spec.width < 0) {
                spec.left = true;
                spec.width = -spec.width;
            }
            ++f;
        } else {
            while (*f >= '0' && *f <= '9') spec.width = spec.width * 10 + (*f++ - '0');
        }
        if (*f == '.') {
            ++f;
            // A dot without digits is precision 0, which makes "%.s" print nothing. A negative
            // value from '*' counts as no precision.
            spec.precision = 0;
            if (*f == '*') {
                spec.precision = va_arg(ap, int);
                ++f;
            } else {
                while (*f >= '0' && *f <= '9') spec.precision = spec.precision * 10 + (*f++ - '0');
            }
        }
        // 'z' adds one just as 'l' does, so "%zu" takes an unsigned long from the arguments.
        for (;; ++f) {
            if (*f == 'h') --spec.length;
            else if (*f == 'l' || *f == 'z') ++spec.length;
            else break;
        }
        // Room for the longest number: 20 decimal digits for an unsigned 64-bit value, or 19
        // digits and a sign for a signed one.
        char number[24];
        char* const end = number + sizeof number;
        const char c = *f;
        // The format ended inside a conversion: leave the loop before f steps over the terminator.
        // The unfinished conversion prints nothing.
        if (c == 0) break;
        ++f;
        switch (c) {
        case 'd':
        case 'i': {
            const int64_t v = spec.length >= 2   ? va_arg(ap, long long)
                              : spec.length == 1 ? va_arg(ap, long)
                                                 : va_arg(ap, int);
            // With 'h' the promoted int is cut back to a short, so 65535 shows as -1.
            const int64_t shown = spec.length < 0 ? static_cast<short>(v) : v;
            // Negating as unsigned avoids signed overflow for the lowest int64_t, whose magnitude
            // no int64_t can hold.
            const uint64_t magnitude = shown < 0 ? 0 - static_cast<uint64_t>(shown) : static_cast<uint64_t>(shown);
            size_t n = digits_of(magnitude, 10, false, end);
            if (shown < 0) {
                *(end - n - 1) = '-';
                ++n;
            }
            w.field(spec, end - n, n, true);
            break;
        }
        case 'u':
        case 'x':
        case 'X': {
            const uint64_t v = spec.length >= 2   ? va_arg(ap, unsigned long long)
                               : spec.length == 1 ? va_arg(ap, unsigned long)
                                                  : va_arg(ap, unsigned);
            const uint64_t shown = spec.length < 0 ? static_cast<unsigned short>(v) : v;
            const size_t n = digits_of(shown, c == 'u' ? 10 : 16, c == 'X', end);
            w.field(spec, end - n, n, true);
            break;
        }
        case 'c': {
            const char ch = static_cast<char>(va_arg(ap, int));
            w.field(spec, &ch, 1, false);
            break;
        }
        case 's': {
            const char* s = va_arg(ap, const char*);
            if (!s) s = "(null)";
            size_t n = 0;
            while (s[n] && (spec.precision < 0 || n < static_cast<size_t>(spec.precision))) ++n;
            w.field(spec, s, n, false);
            break;
        }
        case '%': w.put("%", 1); break;
        // Flags, width and precision are lost here: "%5q" prints "%q". The letter takes no
        // argument, though a '*' before it already has.
        default:  // not a conversion of ours: shown as it stands
            w.put("%", 1);
            w.put(&c, 1);
            break;
        }
    }
    va_end(ap);
    return w.count();
}

int format_to_buffer(char* buffer, size_t size, const char* format, va_list args) {
    // One byte is held back for the terminator. With size 0 the room is 0 and nothing is written,
    // so the call only measures.
    BufferOut b{buffer, size > 0 ? size - 1 : 0};
    const int n = format_text(to_buffer, &b, format, args);
    if (size > 0) *b.at = 0;
    // The length of the full text without the terminator, even when it was cut; a result of size
    // or more tells the caller that it did not fit.
    return n;
}

}  // namespace qov
