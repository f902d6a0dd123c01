// Fuzzes the engine string's conversions with their round-trip properties:
//  - text set from a cursor as UTF-8 and as UTF-16LE (bounded by the cursor's end);
//  - UTF-16 -> UTF-8 -> UTF-16 gives the input up to its first zero unit, with unpaired
//    surrogates replaced by U+FFFD; UTF-8 -> UTF-16 -> UTF-8 is stable after one pass;
//  - Length() agrees with the units of the converted form;
//  - Substring, Find and the user-name split stay within the text; Windows-1252 within its buffer.
#include "Utils/RdpBuffer.h"
#include "Utils/RdpString.h"
#include "Utils/RdpUnicode.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

using RDP::RdpString;

namespace {

void Require(bool ok) {
    if (!ok) std::abort();
}

std::vector<uint16_t> Units(const RdpString& s) {
    RdpString copy(s);
    RdpReader view;
    copy.ToUnicode(view);
    std::vector<uint16_t> out;
    for (const unsigned char* p = view.p; p + 1 < view.end; p += 2) out.push_back(static_cast<uint16_t>(p[0] | (p[1] << 8)));
    return out;
}

// What UTF-8 conversion keeps of UTF-16 units: up to the first zero unit, unpaired surrogates replaced.
std::vector<uint16_t> Sanitised(const std::vector<uint16_t>& in) {
    std::vector<uint16_t> out;
    for (size_t i = 0; i < in.size() && in[i]; ++i) {
        uint16_t u = in[i];
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
            out.push_back(u);
            out.push_back(in[++i]);
        } else {
            out.push_back((u >= 0xD800 && u <= 0xDFFF) ? 0xFFFD : u);
        }
    }
    return out;
}

void Structure(const RdpString& s, uint8_t a, uint8_t b) {
    const unsigned length = s.Length();
    RdpString part("x");
    s.Substring(part, a, b);
    if (a <= b && b < length) {
        Require(part.Length() == static_cast<unsigned>(b - a + 1));
    } else {
        Require(part.IsEqualToUTF8String("x"));
    }
    const int at = s.Find('@', a);
    Require(at == -1 || a + static_cast<unsigned>(at) < length);
    RdpString user("u"), domain;
    RDP::RdpStringHelpers::SplitUsernameDomain(s, user, domain, a & 1);
    Require(user.Length() <= length && domain.Length() <= length);
    RdpString upper;
    s.ToUppercase(upper);
    Require(upper.Length() == length);
    RdpString joined;
    const RdpString* parts[] = {&s, &user, &domain};
    RdpString::Join(joined, parts, 3);
    Require(joined.Length() == length + user.Length() + domain.Length());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 3) return 0;
    const uint8_t mode = data[0], a = data[1], b = data[2];
    RdpReader in(data + 3, size - 3);
    const unsigned len = static_cast<unsigned>(in.remaining());

    RdpString s;
    switch (mode % 3) {
        case 0: {  // UTF-8 from the wire
            Require(s.setFromUtf8(&in, len));
            Require(!s.setFromUtf8(&in, len + 1));  // never past the cursor
            const unsigned units = s.Length();
            std::vector<uint16_t> first = Units(s);
            Require(first.size() == units);
            RdpString again(s.ToUtf8());
            Require(Units(again) == first);
            break;
        }
        case 1: {  // UTF-16LE from the wire
            Require(s.setFromUnicode(&in, len));
            Require(!s.setFromUnicode(&in, len + 1));
            std::vector<uint16_t> raw = Units(s);
            Require(raw.size() == len / 2 && s.Length() == len / 2);
            RdpString narrow(RdpString(s).ToUtf8());
            Require(Units(narrow) == Sanitised(raw));
            break;
        }
        default: {  // Windows-1252 into a buffer of the size the input asks for
            std::vector<unsigned short> units(len / 2);
            for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<unsigned short>(in.p[2 * i] | (in.p[2 * i + 1] << 8));
            std::vector<char> dst(b);
            const unsigned n = uc_UTF16LE_to_Windows1252(units.data(), static_cast<unsigned>(units.size()), dst.data(),
                                                         static_cast<unsigned>(dst.size()));
            Require(dst.empty() ? n == 0 : (n < dst.size() && dst[n] == '\0'));
            s.setFromUtf8(&in, len);
            break;
        }
    }
    Structure(s, a, b);
    return 0;
}
