#pragma once
// RdpString: the engine's string. One text in a narrow form (UTF-8, NUL-terminated, for libc,
// OpenSSL and the platform) and a UTF-16LE form (for the wire), converted on demand by real UTF-8 /
// UTF-16 conversions: ill-formed UTF-8 and unpaired surrogates become U+FFFD. Values are deep copies.
//
// Units: every length and index (Length, Find, Substring, the path helpers, SplitUsernameDomain) is
// in UTF-16 units, so they agree with each other for any text ('José\dom' splits at index 4). Byte
// counts are named so: Utf8ByteLength, UnicodeByteLength, and the ToANSI view spans bytes.
//
// Pointer lifetime: ToUtf8/ToANSI and ToUnicode return storage owned by the string, valid until the
// string changes or the other form is asked for. ToUnicode() of a narrow-only string replaces the
// narrow form; ToUtf8() afterwards makes a new one. The other const operations read without
// converting the stored forms, so they never invalidate a pointer. Getters never return null.
//
// Threads: one thread at a time, const calls included; copy a string to hand it to another thread.
#include "Utils/RdpStringImpl.h"

struct RdpBuffer;
struct RdpReader;

namespace RDP {

class RdpString : public RdpStringImpl {
public:
    RdpString() = default;
    RdpString(const char* text);  // NOLINT: implicit, literals are strings
    explicit RdpString(const unsigned short* text);
    RdpString(const RdpString& other) = default;
    RdpString& operator=(const RdpString& other);
    RdpString& operator=(const char* text);
    ~RdpString() override = default;

    void set(const RdpString& other) { RdpStringImpl::set(other); }
    // Deep copy of a platform storage object (an AndroidString); the caller keeps its object.
    void setFromPlatformString(const void* platformString);
    void* getPlatformString() const;

    // ---- setters ----
    // The NUL-terminated text (null: the empty text); only the narrow form is kept.
    void setFromUtf8(const char* text);
    void setFromUtf8(const unsigned char* text);
    // len bytes at src->p up to the first NUL (trailing zero padding dropped). The cursor is not
    // advanced. False, string unchanged, when src or its p is null or fewer than len bytes remain.
    bool setFromUtf8(const RdpReader* src, unsigned len);
    // byteLen bytes of UTF-16LE at src->p (not advanced) plus a terminator; a zero unit inside is kept
    // and counted by Length; an odd last byte is dropped; 0 gives the empty text. False, string
    // unchanged, when src or its p is null or fewer than byteLen bytes remain.
    bool setFromUnicode(const RdpReader* src, unsigned byteLen);
    // Host-order units before the first zero unit; null changes nothing.
    void setFromUnicode(const unsigned short* text);
    // printf-style into out. False (out empty) when the format fails or memory runs out.
    static bool StringWithFormat(RdpString& out, const char* format, ...) __attribute__((format(printf, 2, 3)));

    // ---- getters ----
    const char* ToUtf8() const;
    const char* ToANSI() const { return ToUtf8(); }
    // view = the narrow bytes without the NUL (a byte range, not Length()).
    void ToANSI(RdpReader& view) const;
    const unsigned char* ToUnicode() const;
    // view = the UTF-16LE bytes without the terminator.
    void ToUnicode(RdpReader& view) const;
    // Copies the UTF-16 form with its terminator to dst->p (not advanced) when it fits in both cap
    // and the cursor; returns the bytes copied, else 0 (also for a string that holds no text).
    unsigned GetZeroTerminatedUnicodeBytes(RdpBuffer* dst, unsigned cap) const;
    // UTF-16 units without the terminator.
    unsigned Length() const;
    // Bytes of the UTF-16 form with its 2-byte terminator.
    unsigned UnicodeByteLength() const;
    // Bytes of the narrow form with its NUL.
    unsigned Utf8ByteLength() const;
    // Exact, case-sensitive comparison of the narrow text; no text equals only "" (null counts as "").
    bool IsEqualToUTF8String(const char* text) const;
    bool HasUTF8PrefixString(const char* prefix) const;
    // Index (in units) of the first unit equal to the byte value of c, or -1.
    int Find(char c) const;
    // -1 when from >= Length(); else the distance (in units) from `from` to the first match at or
    // after it, or -1.
    int Find(char c, unsigned from) const;

    // ---- building (out may be this string or one of the inputs) ----
    // out = units first..last, both included; out unchanged unless first <= last < Length().
    void Substring(RdpString& out, unsigned first, unsigned last) const;
    // out = every unit mapped through uc_toupper.
    void ToUppercase(RdpString& out) const;
    // out = the parts' UTF-16 texts one after another; null parts are skipped; count 0 gives "".
    static void Join(RdpString& out, const RdpString* const* parts, unsigned count);

    // ---- path helpers (whole UTF-16 units: U+042F is never '/', U+015C never '\') ----
    static void GetLastPathComponent(RdpString& out, const RdpString& path);
    static void GetNativeFileSystemPathFromWindows(RdpString& out, const RdpString& path);
    static void GetStringAppendingPathComponent(RdpString& out, const RdpString& base, const RdpString& component);
    static void GetStringRemovingPrefix(RdpString& out, const RdpString& str, const RdpString& prefix);
    static void GetStringRemovingSuffix(RdpString& out, const RdpString& str, const RdpString& suffix);

private:
    void setFromUnits(const unsigned char* bytes, unsigned units);
};

// Static helpers on user names.
class RdpStringHelpers {
public:
    // 'DOM\user' -> domain 'DOM', user 'user'; 'user@dom' -> user 'user', domain 'dom', unless keepUpn
    // is non-zero and a '.' follows the '@' (the whole text is then the user, the domain empty).
    // An empty part ('DOM\', 'user@', '@dom') leaves that output as it was.
    static void SplitUsernameDomain(const RdpString& text, RdpString& user, RdpString& domain, int keepUpn);
    // 'user@domain', or a copy of user when domain is empty.
    static void MakeUPNUsername(RdpString& out, const RdpString& user, const RdpString& domain);
};

}  // namespace RDP
