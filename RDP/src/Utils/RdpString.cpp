/*
 * Sets, reads and edits text held in an AndroidString, which can carry a narrow and a UTF-16 form.
 * Setters and getters mostly pass straight to that storage. The editing functions share one path:
 * Units presents each input as UTF-16, UnitBuilder collects the result in scratch memory, and
 * storeIn writes it to the output last. That order lets the output be one of the inputs, and
 * leaves it alone when the scratch allocation fails. Positions in these functions count UTF-16
 * units, not bytes or whole characters.
 */
#include "Utils/RdpString.h"

#include "Android/AndroidString.h"
#include "Utils/RdpBuffer.h"
#include "Utils/RdpUnicode.h"

#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace RDP {

namespace {

// The UTF-16 units of a string, read without touching its stored forms: the UTF-16 form when it
// exists, else a temporary conversion of the narrow form.
class Units {
public:
    // Borrows the string's own bytes when the UTF-16 form exists, so the string must not change
    // while this object is still being read. A failed conversion or allocation leaves a count of
    // zero, which reads as empty text.
    explicit Units(const AndroidString& s) {
        if (s.UnicodeForm()) {
            m_bytes = s.UnicodeForm();
            // UnicodeCount is in bytes and includes the two-byte terminator: 8 bytes are 4 units,
            // 3 of them text.
            m_count = s.UnicodeCount() / 2 - 1;
        } else if (const char* narrow = s.NarrowForm()) {
            const auto* src = reinterpret_cast<const unsigned char*>(narrow);
            const size_t len = std::strlen(narrow);
            // The first call has no destination and only measures; the second one fills the buffer
            // allocated from that result.
            const size_t units = Utf8ToUtf16LE(src, len, nullptr, 0);
            if (units == 0 || units > UINT_MAX / 2) return;
            m_owned = static_cast<unsigned char*>(std::malloc(units * 2));
            if (!m_owned) return;
            Utf8ToUtf16LE(src, len, m_owned, units);
            m_bytes = m_owned;
            m_count = static_cast<unsigned>(units);
        }
    }
    ~Units() { std::free(m_owned); }
    Units(const Units&) = delete;
    Units& operator=(const Units&) = delete;

    unsigned count() const { return m_count; }
    const unsigned char* bytes() const { return m_bytes; }
    uint16_t at(unsigned i) const { return Utf16LEUnitAt(m_bytes, i); }

private:
    const unsigned char* m_bytes = nullptr;
    unsigned char* m_owned = nullptr;
    unsigned m_count = 0;
};

// A scratch UTF-16 text being built; nothing is stored unless every allocation worked.
class UnitBuilder {
public:
    explicit UnitBuilder(size_t units) {
        // Keeps the doubled size within unsigned, because storeIn passes a byte count of that
        // type.
        if (units > UINT_MAX / 2) return;
        // Empty text still gets one byte, so a null m_bytes always means failure and an empty
        // result can be stored.
        m_bytes = static_cast<unsigned char*>(std::malloc(units ? units * 2 : 1));
        if (m_bytes) m_cap = units;
    }
    ~UnitBuilder() { std::free(m_bytes); }
    UnitBuilder(const UnitBuilder&) = delete;
    UnitBuilder& operator=(const UnitBuilder&) = delete;

    bool ok() const { return m_bytes != nullptr; }
    void put(uint16_t unit) {
        if (m_bytes && m_used < m_cap) Utf16LEStoreUnit(m_bytes, m_used++, unit);
    }
    void append(const Units& u, unsigned first, unsigned count) {
        // A run that does not fit is dropped whole. m_used never exceeds m_cap, so the subtraction
        // cannot wrap.
        if (!m_bytes || count > m_cap - m_used) return;
        if (count) std::memcpy(m_bytes + 2 * m_used, u.bytes() + 2 * static_cast<size_t>(first), 2 * size_t{count});
        m_used += count;
    }
    // Stores the text in out, or leaves out alone when memory ran out.
    void storeIn(AndroidString& out) const {
        if (m_bytes) out.SetFromUnicode(m_bytes, static_cast<unsigned>(m_used * 2));
    }

private:
    unsigned char* m_bytes = nullptr;
    size_t m_cap = 0;
    size_t m_used = 0;
};

// Skips a copy onto itself, since callers may pass the same string as input and output.
void CopyText(RdpString& out, const RdpString& from) {
    if (&out != &from) out.set(from);
}

}  // namespace

RdpString::RdpString(const char* text) { m_storage->SetFromChar(text); }

RdpString::RdpString(const unsigned short* text) { m_storage->SetFromUnicode(text); }

RdpString& RdpString::operator=(const RdpString& other) {
    RdpStringImpl::operator=(other);
    return *this;
}

RdpString& RdpString::operator=(const char* text) {
    setFromUtf8(text);
    return *this;
}

void RdpString::setFromPlatformString(const void* platformString) {
    setString(static_cast<const AndroidString*>(platformString));
}

void* RdpString::getPlatformString() const { return m_storage; }

void RdpString::setFromUtf8(const char* text) { m_storage->SetFromChar(text); }

void RdpString::setFromUtf8(const unsigned char* text) { m_storage->SetFromChar(reinterpret_cast<const char*>(text)); }

bool RdpString::setFromUtf8(const RdpReader* src, unsigned len) {
    // The cursor is const and is tested with has(), so it neither advances nor becomes failed. A
    // null pointer needs its own test because has(0) is true even then. On refusal the string
    // keeps its text.
    if (!src || !src->p || !src->has(len)) return false;
    return m_storage->SetFromChar(src->p, len);
}

bool RdpString::setFromUnicode(const RdpReader* src, unsigned byteLen) {
    if (!src || !src->p || !src->has(byteLen)) return false;
    return m_storage->SetFromUnicode(src->p, byteLen);
}

void RdpString::setFromUnicode(const unsigned short* text) { m_storage->SetFromUnicode(text); }

// Takes a count of units where the storage takes bytes: 5 units are passed on as 10.
void RdpString::setFromUnits(const unsigned char* bytes, unsigned units) { m_storage->SetFromUnicode(bytes, units * 2); }

// Formats twice, first to measure and then into a buffer with room for the terminator. Out is
// assigned only after formatting, so an argument may point into its old text. A null format or any
// failure makes out empty and returns false.
bool RdpString::StringWithFormat(RdpString& out, const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list again;
    // The measuring pass uses up args, so the second pass needs its own copy.
    va_copy(again, args);
    const int n = format ? std::vsnprintf(nullptr, 0, format, args) : -1;
    va_end(args);
    char* text = n >= 0 ? static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1)) : nullptr;
    bool ok = text && std::vsnprintf(text, static_cast<size_t>(n) + 1, format, again) == n;
    va_end(again);
    out.setFromUtf8(ok ? text : "");
    std::free(text);
    return ok;
}

const char* RdpString::ToUtf8() const { return m_storage->ToANSI(); }

void RdpString::ToANSI(RdpReader& view) const {
    const char* text = ToUtf8();
    // The view borrows the bytes and leaves out the terminator.
    view = RdpReader(text, std::strlen(text));
}

const unsigned char* RdpString::ToUnicode() const { return m_storage->ToUnicode(); }

void RdpString::ToUnicode(RdpReader& view) const {
    const unsigned char* units = ToUnicode();
    // Read after ToUnicode(), so that a form created by that call is counted. Two bytes are taken
    // off for the terminator; without a form the view is empty.
    const unsigned bytes = m_storage->UnicodeForm() ? m_storage->UnicodeCount() - 2 : 0;
    view = RdpReader(units, bytes);
}

unsigned RdpString::GetZeroTerminatedUnicodeBytes(RdpBuffer* dst, unsigned cap) const {
    if (!dst || !dst->p) return 0;
    const size_t room = dst->remaining();
    // Limits the write to the smaller of cap and the space left: 10 bytes of room with a cap of 64
    // passes 10. Dst itself does not move, so the caller has to advance it.
    return m_storage->GetZeroTerminatedUnicodeBytes(dst->out_ptr(), room < cap ? static_cast<unsigned>(room) : cap);
}

unsigned RdpString::Length() const { return m_storage->Length(); }

unsigned RdpString::UnicodeByteLength() const { return m_storage->UnicodeByteLength(); }

// Counts the terminator, so "abc" gives 4.
unsigned RdpString::Utf8ByteLength() const { return static_cast<unsigned>(std::strlen(ToUtf8())) + 1; }

bool RdpString::IsEqualToUTF8String(const char* text) const { return m_storage->IsEqualToUTF8String(text); }

bool RdpString::HasUTF8PrefixString(const char* prefix) const { return m_storage->HasUTF8Prefix(prefix); }

int RdpString::Find(char c) const { return Find(c, 0); }

// The result is relative to from, not to the start of the string: in "a.b.c", searching for '.'
// from 2 finds index 3 and returns 1. Add from before using it as a position. A start past the end
// gives -1.
int RdpString::Find(char c, unsigned from) const {
    const Units u(*m_storage);
    // Going through unsigned char keeps a char above 0x7F from being sign-extended into a
    // different unit.
    const auto unit = static_cast<uint16_t>(static_cast<unsigned char>(c));
    for (unsigned i = from; i < u.count(); ++i) {
        if (u.at(i) == unit) return static_cast<int>(i - from);
    }
    return -1;
}

// Both bounds are inclusive: 1 to 3 of "hello" is "ell". Reversed or out-of-range bounds leave out
// unchanged rather than empty, so callers must not rely on it being cleared.
void RdpString::Substring(RdpString& out, unsigned first, unsigned last) const {
    const Units u(*m_storage);
    if (first > last || last >= u.count()) return;
    UnitBuilder b(last - first + 1);
    b.append(u, first, last - first + 1);
    b.storeIn(*out.m_storage);
}

void RdpString::ToUppercase(RdpString& out) const {
    const Units u(*m_storage);
    UnitBuilder b(u.count());
    // Maps one unit to one unit, so the result has the same length as the source.
    for (unsigned i = 0; i < u.count(); ++i) b.put(uc_toupper(u.at(i)));
    b.storeIn(*out.m_storage);
}

// Null parts are skipped in both passes, which keeps the measured total in step with what is
// appended. Out may also be one of the parts, as it is written after the last one is read.
void RdpString::Join(RdpString& out, const RdpString* const* parts, unsigned count) {
    size_t total = 0;
    for (unsigned i = 0; i < count; ++i) {
        if (parts && parts[i]) total += parts[i]->Length();
    }
    UnitBuilder b(total);
    for (unsigned i = 0; i < count; ++i) {
        if (!parts || !parts[i]) continue;
        const Units u(*parts[i]->m_storage);
        b.append(u, 0, u.count());
    }
    b.storeIn(*out.m_storage);
}

void RdpString::GetLastPathComponent(RdpString& out, const RdpString& path) {
    const Units u(*path.m_storage);
    unsigned start = 0;
    for (unsigned i = 0; i < u.count(); ++i) {
        // Ends up just past the last slash: "a/b.txt" gives 2, and a path ending in a slash gives
        // the full count and so an empty result.
        if (u.at(i) == '/') start = i + 1;
    }
    if (start == 0) return CopyText(out, path);
    UnitBuilder b(u.count() - start);
    b.append(u, start, u.count() - start);
    b.storeIn(*out.m_storage);
}

void RdpString::GetNativeFileSystemPathFromWindows(RdpString& out, const RdpString& path) {
    const Units u(*path.m_storage);
    UnitBuilder b(u.count());
    // Only separators change, so "C:\dir" becomes "C:/dir" with its drive prefix kept.
    for (unsigned i = 0; i < u.count(); ++i) b.put(u.at(i) == '\\' ? uint16_t{'/'} : u.at(i));
    b.storeIn(*out.m_storage);
}

void RdpString::GetStringAppendingPathComponent(RdpString& out, const RdpString& base, const RdpString& component) {
    const Units c(*component.m_storage);
    // Returns before c.at(0) below, which needs at least one unit.
    if (c.count() == 0) return CopyText(out, base);
    const Units b(*base.m_storage);
    // Drops one slash from the end of base and one from the start of component, then puts a single
    // one between: "dir/" and "/f" give 3 + 1 + 1 units, "dir/f".
    const unsigned baseUnits = (b.count() && b.at(b.count() - 1) == '/') ? b.count() - 1 : b.count();
    const unsigned skip = c.at(0) == '/' ? 1 : 0;
    UnitBuilder r(size_t{baseUnits} + 1 + (c.count() - skip));
    r.append(b, 0, baseUnits);
    r.put('/');
    r.append(c, skip, c.count() - skip);
    r.storeIn(*out.m_storage);
}

void RdpString::GetStringRemovingPrefix(RdpString& out, const RdpString& str, const RdpString& prefix) {
    const Units s(*str.m_storage);
    const Units p(*prefix.m_storage);
    // The count test comes before memcmp, so the comparison stays inside str. It is exact,
    // including case. A string equal to the prefix becomes empty.
    if (p.count() == 0 || p.count() > s.count() || std::memcmp(s.bytes(), p.bytes(), 2 * size_t{p.count()}) != 0) {
        return CopyText(out, str);
    }
    UnitBuilder r(s.count() - p.count());
    r.append(s, p.count(), s.count() - p.count());
    r.storeIn(*out.m_storage);
}

void RdpString::GetStringRemovingSuffix(RdpString& out, const RdpString& str, const RdpString& suffix) {
    const Units s(*str.m_storage);
    const Units x(*suffix.m_storage);
    // A string no longer than the suffix is copied whole, so ".txt" without ".txt" stays ".txt",
    // unlike an exact match in GetStringRemovingPrefix.
    if (s.count() <= x.count()) return CopyText(out, str);
    // For "report.txt" and ".txt", keep is 6 and the comparison starts at byte 12.
    const unsigned keep = s.count() - x.count();
    if (x.count() && std::memcmp(s.bytes() + 2 * size_t{keep}, x.bytes(), 2 * size_t{x.count()}) != 0) {
        return CopyText(out, str);
    }
    UnitBuilder r(keep);
    r.append(s, 0, keep);
    r.storeIn(*out.m_storage);
}

// A backslash takes precedence over '@': "DOM\joe" gives domain "DOM" and user "joe", even if an
// '@' follows.
void RdpStringHelpers::SplitUsernameDomain(const RdpString& text, RdpString& user, RdpString& domain, int keepUpn) {
    const RdpString copy(text);  // user or domain may be text itself
    const unsigned length = copy.Length();
    const int slash = copy.Find('\\');
    if (slash >= 0) {
        const auto i = static_cast<unsigned>(slash);
        // With nothing before the backslash, i - 1 would wrap and Substring would leave the old
        // domain in place.
        if (i == 0) {
            domain.setFromUtf8("");
        } else {
            copy.Substring(domain, 0, i - 1);
        }
        copy.Substring(user, i + 1, length - 1);
        return;
    }
    const int at = copy.Find('@');
    if (at < 0 || (keepUpn && copy.Find('.', static_cast<unsigned>(at)) != -1)) {
        user.set(copy);
        domain.setFromUtf8("");
        return;
    }
    const auto j = static_cast<unsigned>(at);
    if (j > 0) copy.Substring(user, 0, j - 1);
    copy.Substring(domain, j + 1, length - 1);
}

void RdpStringHelpers::MakeUPNUsername(RdpString& out, const RdpString& user, const RdpString& domain) {
    // Without a domain the user is copied as it is, so no trailing '@' appears.
    if (domain.Length() == 0) return CopyText(out, user);
    const RdpString at("@");
    const RdpString* parts[] = {&user, &at, &domain};
    RdpString::Join(out, parts, 3);
}

}  // namespace RDP
