// Wide formatting with the Windows conventions (%s wide, %S narrow).
//
// Each conversion is parsed whole (flags, width, precision, length) and formatted on its own:
// strings and characters here, numbers by swprintf with a one-conversion format. Narrow arguments
// are decoded by our UTF-8 converter rather than by the C library, whose wide printf rejects
// non-ASCII bytes in the "C" locale and would make every caller's retry loop grow without end.
#include "General/PlatformCore/CWideFormatBuffer.h"
#include "General/PlatformCore/QelConv.h"
#include "General/PlatformCore/Win32Compat.h"

#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include <sys/types.h>

namespace {

// va_list is an array type on some platforms and decays to a pointer when passed as a parameter.
// Inside a struct it can be passed by reference, so each helper takes its arguments from the same
// list and moves it on for the next.
struct ArgList {
    va_list ap;
};

enum class Len { None, hh, h, l, ll, L, j, z, t, w };

// One parsed conversion. -1 means that no width or precision was given, which matters for
// precision: 0 prints no characters of a string, while -1 prints them all.
struct ConvSpec {
    bool minus = false, plus = false, space = false, hash = false, zero = false, quote = false;
    int width = -1;
    int precision = -1;
    Len len = Len::None;
    wchar_t conv = 0;
};

// Bounded output over the caller's buffer. m_pos stays below m_size, so there is a cell for the
// terminator at any moment; this needs a size of at least 1, which _vsntprintf checks first.
class WideSink {
public:
    WideSink(wchar_t* out, size_t size) : m_out(out), m_size(size) {}

    bool put(wchar_t c) {
        // With a size of 4, positions 0 to 2 take characters and the fourth cell is left for the
        // zero.
        if (m_pos + 1 >= m_size) return false;
        m_out[m_pos++] = c;
        return true;
    }
    bool repeat(wchar_t c, size_t n) {
        for (size_t i = 0; i < n; ++i)
            if (!put(c)) return false;
        return true;
    }
    // Text of `len` characters with the conversion's width and '-' flag.
    bool padded(const wchar_t* text, size_t len, const ConvSpec& s) {
        // Width 5 and a 3-character text give 2 spaces, placed before the text or, with '-', after
        // it. The '0' flag has no effect here.
        const size_t pad = (s.width > 0 && static_cast<size_t>(s.width) > len) ? s.width - len : 0;
        if (!s.minus && !repeat(L' ', pad)) return false;
        for (size_t i = 0; i < len; ++i)
            if (!put(text[i])) return false;
        return s.minus ? repeat(L' ', pad) : true;
    }
    template <typename T>
    bool number(const wchar_t* spec, T value) {
        // Unlike snprintf, swprintf returns a negative value when the result does not fit, not the
        // length needed. m_pos then stays where it was, and finish ends the text in front of
        // anything partly written.
        const int n = swprintf(m_out + m_pos, m_size - m_pos, spec, value);
        if (n < 0) return false;
        m_pos += static_cast<size_t>(n);
        return true;
    }
    // Terminates the text on failure too, so the part formatted before the failure stays readable
    // although the result is -1.
    int finish(bool ok) {
        m_out[m_pos] = 0;
        return (ok && m_pos <= static_cast<size_t>(INT_MAX)) ? static_cast<int>(m_pos) : -1;
    }

private:
    wchar_t* m_out;
    size_t m_size;
    size_t m_pos = 0;
};

bool isDigit(wchar_t c) { return c >= L'0' && c <= L'9'; }

// Digits to a non-negative int; false on overflow.
bool parseNumber(const wchar_t*& p, int& value) {
    long long v = 0;
    while (isDigit(*p)) {
        v = v * 10 + (*p++ - L'0');
        // Checked after each digit, so v never exceeds INT_MAX * 10 + 9 and cannot overflow a long
        // long.
        if (v > INT_MAX) return false;
    }
    // No digits at all give 0, which is what a lone '.' as in "%.s" relies on.
    value = static_cast<int>(v);
    return true;
}

// Parses after the '%' up to and including the conversion character. False for a malformed or
// refused specification.
bool parseSpec(const wchar_t*& p, ConvSpec& s, ArgList& args) {
    // `continue` moves the loop to the next flag, while `break` only leaves the switch and reaches
    // the break below it. Flags may come in any order or repeat. A leading zero is taken here, so
    // "%05d" gives the zero flag and width 5.
    for (;; ++p) {
        switch (*p) {
            case L'-': s.minus = true; continue;
            case L'+': s.plus = true; continue;
            case L' ': s.space = true; continue;
            case L'#': s.hash = true; continue;
            case L'0': s.zero = true; continue;
            case L'\'': s.quote = true; continue;
            default: break;
        }
        break;
    }
    if (*p == L'*') {
        ++p;
        if (isDigit(*p)) return false;  // positional width
        // Arguments are taken in format order: width, then precision, then the value. Reading them
        // in any other order would shift all later conversions.
        const int w = va_arg(args.ap, int);
        // A negative width means '-' plus its magnitude: -8 left-aligns in 8 columns. INT_MIN has
        // no positive counterpart in int, so INT_MAX stands in.
        if (w < 0) {
            s.minus = true;
            s.width = (w == INT_MIN) ? INT_MAX : -w;
        } else {
            s.width = w;
        }
    } else if (isDigit(*p)) {
        if (!parseNumber(p, s.width)) return false;
        // In "%1$d" the position is first read as a width; only the '$' after it shows what it
        // was.
        if (*p == L'$') return false;  // positional arguments are not supported
    }
    if (*p == L'.') {
        ++p;
        if (*p == L'*') {
            ++p;
            if (isDigit(*p)) return false;
            const int prec = va_arg(args.ap, int);
            // A negative precision argument counts as none given.
            s.precision = prec < 0 ? -1 : prec;
        } else {
            s.precision = 0;
            if (!parseNumber(p, s.precision)) return false;
        }
    }
    switch (*p) {
        case L'h': ++p; if (*p == L'h') { ++p; s.len = Len::hh; } else { s.len = Len::h; } break;
        case L'l': ++p; if (*p == L'l') { ++p; s.len = Len::ll; } else { s.len = Len::l; } break;
        case L'q': ++p; s.len = Len::ll; break;
        case L'L': ++p; s.len = Len::L; break;
        case L'j': ++p; s.len = Len::j; break;
        case L'z': case L'Z': ++p; s.len = Len::z; break;
        case L't': ++p; s.len = Len::t; break;
        case L'w': ++p; s.len = Len::w; break;
        case L'I':
            if (p[1] == L'6' && p[2] == L'4') { p += 3; s.len = Len::ll; }
            else if (p[1] == L'3' && p[2] == L'2') { p += 3; }
            else { ++p; s.len = Len::z; }
            break;
        default: break;
    }
    s.conv = *p;
    // A format ending inside a conversion, such as "50%", is refused. Unknown letters pass here
    // and are refused by formatWide.
    if (s.conv == 0) return false;
    ++p;
    return true;
}

// The one-conversion format handed to swprintf for numbers.
void buildNumberSpec(const ConvSpec& s, const wchar_t* length, wchar_t* spec) {
    // Width and precision are written out as digits even if they came from '*', so swprintf takes
    // just one argument: '-', 8, 3, "ll" and 'd' give "%-8.3lld". The longest result, with six
    // flags and two 10-digit numbers, takes 32 cells including the zero, within the callers' 64.
    wchar_t* q = spec;
    *q++ = L'%';
    if (s.minus) *q++ = L'-';
    if (s.plus) *q++ = L'+';
    if (s.space) *q++ = L' ';
    if (s.hash) *q++ = L'#';
    if (s.zero) *q++ = L'0';
    if (s.quote) *q++ = L'\'';
    if (s.width >= 0) q += swprintf(q, 16, L"%d", s.width);
    if (s.precision >= 0) q += swprintf(q, 16, L".%d", s.precision);
    while (*length) *q++ = *length++;
    *q++ = s.conv;
    *q = 0;
}

template <typename Signed, typename Unsigned>
bool emitIntegerAs(WideSink& out, const ConvSpec& s, const wchar_t* length, ArgList& args) {
    wchar_t spec[64];
    buildNumberSpec(s, length, spec);
    // The type given to va_arg must match the length in `spec`, as it decides how much of the
    // argument list is consumed.
    if (s.conv == L'd' || s.conv == L'i') return out.number(spec, va_arg(args.ap, Signed));
    return out.number(spec, va_arg(args.ap, Unsigned));
}

bool emitInteger(WideSink& out, const ConvSpec& s, ArgList& args) {
    switch (s.len) {
        case Len::l: return emitIntegerAs<long, unsigned long>(out, s, L"l", args);
        case Len::ll: case Len::L: return emitIntegerAs<long long, unsigned long long>(out, s, L"ll", args);
        case Len::j: return emitIntegerAs<intmax_t, uintmax_t>(out, s, L"j", args);
        case Len::z: return emitIntegerAs<ssize_t, size_t>(out, s, L"z", args);
        case Len::t: return emitIntegerAs<ptrdiff_t, ptrdiff_t>(out, s, L"t", args);
        // Shorter types arrive promoted to int; the length makes swprintf narrow them.
        case Len::hh: return emitIntegerAs<int, unsigned>(out, s, L"hh", args);
        // With %hx the value 0x12345 prints as 2345.
        case Len::h: return emitIntegerAs<int, unsigned>(out, s, L"h", args);
        case Len::None: return emitIntegerAs<int, unsigned>(out, s, L"", args);
        case Len::w: return false;
    }
    return false;
}

bool emitFloat(WideSink& out, const ConvSpec& s, ArgList& args) {
    wchar_t spec[64];
    if (s.len == Len::L) {
        buildNumberSpec(s, L"L", spec);
        return out.number(spec, va_arg(args.ap, long double));
    }
    // A float arrives promoted to double, so no length and l both read a double; lengths other
    // than these and L are refused.
    if (s.len != Len::None && s.len != Len::l) return false;
    buildNumberSpec(s, L"", spec);
    return out.number(spec, va_arg(args.ap, double));
}

// The precision is tested before the character is read, so an array without a terminator can be
// printed if the precision stays within it.
size_t boundedWideLength(const wchar_t* s, int precision) {
    size_t n = 0;
    while ((precision < 0 || n < static_cast<size_t>(precision)) && s[n]) ++n;
    return n;
}

// Bytes of a narrow text that make up at most `precision` characters (all of it for -1).
size_t narrowSpan(const char* s, int precision) {
    if (precision < 0) return strlen(s);
    size_t i = 0;
    for (int chars = 0; chars < precision && s[i]; ++chars) {
        const unsigned char b = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length of the character. For a 1-byte, a 2-byte and a 3-byte
        // character in a row, precision 2 gives a span of 3 bytes. A stray continuation byte
        // counts as a character of its own.
        const size_t need = (b >= 0xF0) ? 4 : (b >= 0xE0) ? 3 : (b >= 0xC0) ? 2 : 1;
        size_t k = 1;
        while (k < need && s[i + k]) ++k;
        i += k;
        // The text ended inside a character; the bytes it does have stay in the span.
        if (k < need) break;
    }
    return i;
}

// A narrow UTF-8 text of `bytes` bytes, decoded and printed; undecodable text prints as empty.
bool emitNarrow(WideSink& out, const ConvSpec& s, const char* text, size_t bytes) {
    // Keeps the byte counts passed to the converter, up to 4 times `bytes`, within 32 bits.
    if (bytes >= (size_t(1) << 28)) return false;
    wchar_t local[256];
    wchar_t* wide = local;
    // A character takes at least one byte, so one wide cell per byte is enough; the stack buffer
    // covers texts of up to 255 bytes.
    if (bytes + 1 > sizeof local / sizeof local[0]) {
        wide = static_cast<wchar_t*>(malloc((bytes + 1) * sizeof(wchar_t)));
        if (!wide) return false;
    }
    // Pure ASCII text fills all the cells before this one, and this zero then ends the length scan
    // below.
    wide[bytes] = 0;
    size_t len = 0;
    if (bytes && qelconv_utf8_to_utf32(reinterpret_cast<const unsigned char*>(text), static_cast<uint32_t>(bytes),
                                       reinterpret_cast<unsigned char*>(wide),
                                       static_cast<uint32_t>(bytes * sizeof(wchar_t))) == 0)
        len = boundedWideLength(wide, s.precision);
    // After a failed conversion len is still 0, so only the padding of the width is printed.
    const bool ok = out.padded(wide, len, s);
    if (wide != local) free(wide);
    return ok;
}

// Whether an s/c conversion takes a narrow argument.
bool takesNarrow(const ConvSpec& s, bool& ok) {
    // The length wins over the case of the letter: "%hs" is narrow and "%lS" is wide. Lengths such
    // as ll or z make no sense for text and clear `ok`.
    ok = true;
    switch (s.len) {
        case Len::h: return true;
        case Len::l: case Len::w: return false;
        case Len::None: return s.conv == L'S' || s.conv == L'C';
        default: ok = false; return false;
    }
}

bool emitString(WideSink& out, const ConvSpec& s, ArgList& args) {
    bool ok;
    const bool narrow = takesNarrow(s, ok);
    if (!ok) return false;
    if (narrow) {
        const char* text = va_arg(args.ap, const char*);
        if (!text) text = "(null)";
        // Precision is applied twice: narrowSpan limits the bytes read from the argument, and
        // emitNarrow limits the characters printed. A null argument is cut as well, so "%.3S"
        // prints "(nu".
        return emitNarrow(out, s, text, narrowSpan(text, s.precision));
    }
    const wchar_t* text = va_arg(args.ap, const wchar_t*);
    if (!text) text = L"(null)";
    return out.padded(text, boundedWideLength(text, s.precision), s);
}

bool emitChar(WideSink& out, const ConvSpec& s, ArgList& args) {
    bool ok;
    const bool narrow = takesNarrow(s, ok);
    if (!ok) return false;
    ConvSpec plain = s;
    // A precision has no meaning for a single character, and emitNarrow would drop the character
    // for "%.0C".
    plain.precision = -1;
    const int value = va_arg(args.ap, int);
    // A zero byte would look like the end of the text to emitNarrow, so it skips the decoder and
    // is stored below as one character that counts towards the length.
    if (narrow && value != 0) {
        const char byte = static_cast<char>(value);
        return emitNarrow(out, plain, &byte, 1);
    }
    const wchar_t c = narrow ? 0 : static_cast<wchar_t>(value);
    return out.padded(&c, 1, plain);
}

int formatWide(wchar_t* out, size_t size, const wchar_t* format, ArgList& args) {
    WideSink sink(out, size);
    for (const wchar_t* p = format; *p;) {
        if (*p != L'%') {
            if (!sink.put(*p++)) return sink.finish(false);
            continue;
        }
        ++p;
        // Only an immediate "%%" prints a percent sign; "%5%" goes through parseSpec and is
        // refused as an unknown conversion.
        if (*p == L'%') {
            ++p;
            if (!sink.put(L'%')) return sink.finish(false);
            continue;
        }
        ConvSpec s;
        if (!parseSpec(p, s, args)) return sink.finish(false);
        bool ok;
        switch (s.conv) {
            case L'd': case L'i': case L'o': case L'u': case L'x': case L'X':
                ok = emitInteger(sink, s, args);
                break;
            case L'e': case L'E': case L'f': case L'F': case L'g': case L'G': case L'a': case L'A':
                ok = emitFloat(sink, s, args);
                break;
            case L's': case L'S':
                ok = emitString(sink, s, args);
                break;
            case L'c': case L'C':
                ok = emitChar(sink, s, args);
                break;
            case L'p': {
                wchar_t spec[64];
                // Any length modifier in front of p is parsed but not passed on.
                buildNumberSpec(s, L"", spec);
                ok = sink.number(spec, va_arg(args.ap, void*));
                break;
            }
            default:  // %n, %m and anything unknown
                ok = false;
                break;
        }
        if (!ok) return sink.finish(false);
    }
    return sink.finish(true);
}

}  // namespace

int _vsntprintf(wchar_t* out, size_t size, const wchar_t* format, va_list args) {
    if (!out || size == 0) return 0;
    out[0] = 0;
    if (!format || !*format) return 0;
    ArgList copy;
    // Formatting consumes only the copy, so the caller's list stays where it was.
    va_copy(copy.ap, args);
    const int n = formatWide(out, size, format, copy);
    va_end(copy.ap);
    return n;
}

int _sntprintf(wchar_t* out, size_t size, const wchar_t* format, ...) {
    if (!out || !format) return 0;
    va_list args;
    va_start(args, format);
    const int n = _vsntprintf(out, size, format, args);
    va_end(args);
    return n;
}

CWideFormatBuffer::~CWideFormatBuffer() { free(m_heap); }

bool CWideFormatBuffer::Format(const wchar_t* format, va_list args) {
    size_t room = kStackChars;
    wchar_t* buf = m_stack;
    for (;;) {
        va_list attempt;
        // Each attempt reads the arguments from the start, so it needs a fresh copy of the list.
        va_copy(attempt, args);
        const int n = _vsntprintf(buf, room, format, attempt);
        va_end(attempt);
        if (n >= 0 && static_cast<size_t>(n) < room) {
            m_length = n;
            return true;
        }
        // A result of -1 can mean a full buffer or a refused format, which look the same here. The
        // room is doubled either way, so a refused format fails only once the next size would pass
        // kMaxChars.
        const size_t next = (n < 0) ? room * 2 : static_cast<size_t>(n) + 1;
        if (next > kMaxChars) break;
        // On the first growth m_heap is null and realloc acts as malloc. If it fails, the old
        // block is still owned by m_heap and is freed below.
        wchar_t* grown = static_cast<wchar_t*>(realloc(m_heap, next * sizeof(wchar_t)));
        if (!grown) break;
        m_heap = buf = grown;
        room = next;
    }
    free(m_heap);
    m_heap = nullptr;
    m_stack[0] = 0;
    m_length = 0;
    return false;
}

int _vftprintf(FILE* stream, const wchar_t* format, va_list args) {
    if (!stream || !format) return 0;
    CWideFormatBuffer text;
    // An empty result writes nothing and returns 0, just like a failure.
    if (!text.Format(format, args) || text.Length() == 0) return 0;
    // UTF-8 keeps the stream byte-oriented and does not depend on the locale.
    const size_t room = static_cast<size_t>(text.Length()) * 4 + 1;
    // Room for 4 bytes per character and the zero: 10 characters get 41 bytes.
    char* utf8 = static_cast<char*>(malloc(room));
    if (!utf8) return 0;
    int written = 0;
    if (wcsrtocsr(utf8, text.Text(), static_cast<unsigned>(room))) {
        // The byte count ends at the first zero, so a zero character printed by %c cuts the output
        // there.
        const size_t bytes = strlen(utf8);
        // The result counts wide characters, not bytes: one 2-byte character returns 1. A short
        // write returns 0 even though some bytes may have reached the stream.
        if (fwrite(utf8, 1, bytes, stream) == bytes) written = text.Length();
    }
    free(utf8);
    return written;
}

int _ftprintf(FILE* stream, const wchar_t* format, ...) {
    if (!stream || !format) return 0;
    va_list args;
    va_start(args, format);
    const int n = _vftprintf(stream, format, args);
    va_end(args);
    return n;
}
