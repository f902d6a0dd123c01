// DrivePath: server paths to components.
#include "VChannel/Drive/DrivePath.h"

#include "Utils/RdpUnicode.h"
#include "VChannel/Device/NtStatus.h"

namespace RDP {

namespace {

// Counted in UTF-8 bytes, not characters: 100 characters of three bytes each make 300 and are
// refused.
const size_t kMaxComponentBytes = 255;
const size_t kMaxComponents = 512;

// Appends one code point as UTF-8.
void PutUtf8(std::string& out, uint32_t cp) {
    // The ranges select one to four bytes; each byte after the first carries six bits of the code
    // point.
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        // U+20AC gives 0xE2, 0x82, 0xAC.
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace

std::string DrivePath::Joined() const {
    if (components.empty()) return ".";
    std::string s;
    for (const std::string& c : components) {
        if (!s.empty()) s += '/';
        s += c;
    }
    return s;
}

// On failure out may hold the components parsed so far, so callers use it only after Success.
uint32_t ParseServerPath(const unsigned char* bytes, uint32_t byteLength, DrivePath& out) {
    out.components.clear();
    if (byteLength == 0) return NtStatus::Success;
    if (!bytes || byteLength % 2) return NtStatus::ObjectNameInvalid;
    size_t units = byteLength / 2;
    // Only one zero unit is dropped; a second one stays in the text and is refused in the loop.
    if (Utf16LEUnitAt(bytes, units - 1) == 0) --units;  // the terminator
    // Two zero bytes end up here and are refused, while a byteLength of 0 has already been
    // accepted as the root.
    if (units == 0) return NtStatus::ObjectNameInvalid;

    // Separators: one leading and one trailing separator are dropped; any other must sit between
    // two non-empty components. Servers use '\' and '/' alike, so both separate.
    auto separator = [bytes](size_t i) {
        const uint16_t unit = Utf16LEUnitAt(bytes, i);
        return unit == '\\' || unit == '/';
    };
    size_t first = 0;
    size_t last = units;
    if (separator(first)) ++first;
    // The test last > first stops a lone separator from being dropped twice, which would put last
    // before first.
    if (last > first && separator(last - 1)) --last;
    if (first == last) return NtStatus::Success;  // "\" is the root

    std::string component;
    // Runs one step past the text and supplies a separator there, so the final component is stored
    // by the same code as the others. For "\dir\f.txt", first is 1 and last is 10: dir is stored
    // at i = 4 and f.txt at i = 10.
    for (size_t i = first; i <= last; ++i) {
        const uint32_t unit = i < last ? Utf16LEUnitAt(bytes, i) : '\\';
        if (unit == '\\' || unit == '/') {
            // Two separators in a row leave component empty here. That is how "\\host\share" is
            // refused: only its first separator was dropped.
            if (component.empty() || component == "." || component == "..") return NtStatus::ObjectNameInvalid;
            if (component.size() > kMaxComponentBytes || out.components.size() >= kMaxComponents) {
                return NtStatus::ObjectNameInvalid;
            }
            out.components.push_back(component);
            component.clear();
            continue;
        }
        if (unit == 0 || unit == ':') return NtStatus::ObjectNameInvalid;
        uint32_t cp = unit;
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            // A high surrogate needs its partner inside the text, not in the dropped separator or
            // terminator.
            if (i + 1 >= last) return NtStatus::ObjectNameInvalid;
            const uint32_t low = Utf16LEUnitAt(bytes, i + 1);
            if (low < 0xDC00 || low > 0xDFFF) return NtStatus::ObjectNameInvalid;
            // 0xD83D 0xDE00 becomes 0x10000 + 0xF400 + 0x200 = 0x1F600; the extra increment below
            // skips the low half.
            cp = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
            ++i;
        } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
            return NtStatus::ObjectNameInvalid;
        }
        PutUtf8(component, cp);
        // Refused as soon as it is too long: a path of megabytes is never copied whole.
        if (component.size() > kMaxComponentBytes) return NtStatus::ObjectNameInvalid;
    }
    if (out.components.empty()) return NtStatus::ObjectNameInvalid;
    return NtStatus::Success;
}

}  // namespace RDP
