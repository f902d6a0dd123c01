/*
 * Keeps one text in malloc blocks, as NUL-terminated UTF-8, as UTF-16LE, or as both, each block
 * paired with a byte count that includes its terminator. The setters end in StoreNarrow or
 * StoreUnicode, which finish the new block before freeing the old ones. The readers call
 * FillFromUnicode or FillFromAnsi when the form they need is absent, so a read can change which
 * blocks exist and which earlier pointers are still valid. The Java constructor loads the two
 * forms separately, so either can be missing.
 */
#include "Android/AndroidString.h"

#include "Android/JNIHelpers.h"
#include "Utils/RdpUnicode.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <utility>

// Two bytes, so that ToUnicode can hand it out as one whole zero unit. It is not heap memory and
// must never be stored in m_narrow or m_unicode, which are passed to free.
const char AndroidString::g_pszEmptyString[2] = {0, 0};

namespace {

// Calls a "()[B" method; null when it is missing, throws or returns null (the exception is cleared:
// the caller's Java frame must not see one from us).
jbyteArray CallBytesMethod(JNIEnv* env, jobject obj, jclass cls, const char* name) {
    jmethodID mid = env->GetMethodID(cls, name, "()[B");
    if (!mid) {
        // A failed lookup leaves a Java error pending, and the lookup of the next getter would not
        // be allowed while it is.
        env->ExceptionClear();
        return nullptr;
    }
    auto array = static_cast<jbyteArray>(env->CallObjectMethod(obj, mid));
    if (env->ExceptionCheck()) {
        env->ExceptionClear();
        if (array) env->DeleteLocalRef(array);
        return nullptr;
    }
    return array;
}

}  // namespace

// A null result from GetEnv is caught by the constructor this delegates to, which then leaves the
// object without text.
AndroidString::AndroidString(jobject javaString) : AndroidString(GetEnv(), javaString) {}

AndroidString::AndroidString(JNIEnv* env, jobject javaString) {
    if (!env || !javaString) return;
    jclass cls = env->GetObjectClass(javaString);
    if (!cls) return;
    // Each call handles its own failure, so a missing or throwing getAnsiString does not stop the
    // UTF-16 form from being loaded.
    SetAnsiString(env, javaString, cls);
    SetUnicodeString(env, javaString, cls);
    env->DeleteLocalRef(cls);
}

void AndroidString::SetAnsiString(JNIEnv* env, jobject javaString, jclass cls) {
    jbyteArray array = CallBytesMethod(env, javaString, cls, "getAnsiString");
    if (!array) return;
    jsize len = env->GetArrayLength(array);
    auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
    if (text) {
        env->GetByteArrayRegion(array, 0, len, reinterpret_cast<jbyte*>(text));
        text[len] = '\0';
        FreeNarrow();
        m_narrow = text;
        // Counted by strlen, not by the array length: the bytes 'a', 0, 'b' give a count of 2, and
        // the copy constructor then copies just "a" and its terminator.
        m_narrowCount = static_cast<unsigned>(std::strlen(text)) + 1;
    }
    env->DeleteLocalRef(array);
}

void AndroidString::SetUnicodeString(JNIEnv* env, jobject javaString, jclass cls) {
    jbyteArray array = CallBytesMethod(env, javaString, cls, "getUnicodeString");
    if (!array) return;
    jsize len = env->GetArrayLength(array) & ~1;  // whole units only
    auto* units = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(len) + 2));
    if (units) {
        env->GetByteArrayRegion(array, 0, len, reinterpret_cast<jbyte*>(units));
        units[len] = units[len + 1] = 0;
        FreeUnicode();
        m_unicode = units;
        // An array of 5 bytes is cut to 4, stored in 6 and counted as 6, which Length() reports as
        // 6 / 2 - 1 = 2 units.
        m_unicodeCount = static_cast<unsigned>(len) + 2;
    }
    env->DeleteLocalRef(array);
}

AndroidString::AndroidString(const AndroidString& other) {
    if (!other.HasText()) {
        // Length 0 makes StoreNarrow create both forms, hence the FreeUnicode after it. The copy
        // then holds an empty text, so HasText() is true for it though it is false for the source.
        StoreNarrow(nullptr, 0);
        FreeUnicode();  // an empty narrow text only
        return;
    }
    if (other.m_narrow) {
        m_narrow = static_cast<char*>(std::malloc(other.m_narrowCount));
        if (m_narrow) {
            std::memcpy(m_narrow, other.m_narrow, other.m_narrowCount);
            // Set only once the block exists, so a null pointer keeps its count of 0.
            m_narrowCount = other.m_narrowCount;
        }
    }
    if (other.m_unicode) {
        m_unicode = static_cast<unsigned char*>(std::malloc(other.m_unicodeCount));
        if (m_unicode) {
            std::memcpy(m_unicode, other.m_unicode, other.m_unicodeCount);
            m_unicodeCount = other.m_unicodeCount;
        }
    }
}

AndroidString& AndroidString::operator=(const AndroidString& other) {
    if (this != &other) {
        // The copy is built before this object changes. After the swap it owns the old blocks, and
        // its destructor frees them.
        AndroidString copy(other);
        Swap(copy);
    }
    return *this;
}

AndroidString::~AndroidString() {
    FreeNarrow();
    FreeUnicode();
}

void AndroidString::Swap(AndroidString& other) {
    std::swap(m_narrow, other.m_narrow);
    std::swap(m_unicode, other.m_unicode);
    std::swap(m_unicodeCount, other.m_unicodeCount);
    std::swap(m_narrowCount, other.m_narrowCount);
}

void AndroidString::FreeNarrow() {
    std::free(m_narrow);
    m_narrow = nullptr;
    m_narrowCount = 0;
}

void AndroidString::FreeUnicode() {
    std::free(m_unicode);
    m_unicode = nullptr;
    m_unicodeCount = 0;
}

bool AndroidString::StoreNarrow(const unsigned char* bytes, unsigned len) {
    // The count stored below is len + 1, which would wrap to 0 for UINT_MAX.
    if (len > UINT_MAX - 1) return false;
    auto* text = static_cast<char*>(std::malloc(static_cast<size_t>(len) + 1));
    if (!text) return false;
    if (len) std::memcpy(text, bytes, len);  // bytes may be our own form: copy before freeing
    text[len] = '\0';
    FreeNarrow();
    FreeUnicode();
    m_narrow = text;
    m_narrowCount = len + 1;
    // The empty text gets both forms at once, so ToUnicode() finds one ready and does not go
    // through FillFromAnsi, which would free the narrow form.
    if (len == 0) CreateEmptyUnicodeString();
    return true;
}

bool AndroidString::StoreUnicode(const unsigned char* bytes, unsigned byteLen) {
    // Rounds down to whole units: 7 bytes become 6, and a single byte becomes 0 and so the empty
    // text.
    byteLen &= ~1u;
    if (byteLen == 0) return StoreNarrow(nullptr, 0);
    // After the rounding only UINT_MAX - 1 can fail this test; adding the 2 terminator bytes to it
    // would wrap the count to 0.
    if (byteLen > UINT_MAX - 2) return false;
    auto* units = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(byteLen) + 2));
    if (!units) return false;
    std::memcpy(units, bytes, byteLen);
    units[byteLen] = units[byteLen + 1] = 0;
    FreeNarrow();
    FreeUnicode();
    m_unicode = units;
    m_unicodeCount = byteLen + 2;
    return true;
}

void AndroidString::CreateEmptyUnicodeString() {
    auto* units = static_cast<unsigned char*>(std::calloc(2, 1));
    if (!units) return;
    FreeUnicode();
    m_unicode = units;
    m_unicodeCount = 2;
}

bool AndroidString::SetFromChar(const char* text) {
    if (!text) return StoreNarrow(nullptr, 0);
    size_t len = std::strlen(text);
    // Tested before the cast below, which would otherwise cut a longer size_t length down to a
    // wrong small one.
    if (len > UINT_MAX - 1) return false;
    return StoreNarrow(reinterpret_cast<const unsigned char*>(text), static_cast<unsigned>(len));
}

bool AndroidString::SetFromChar(const unsigned char* bytes, unsigned len) {
    if (!bytes) return false;
    // A narrow text ends at its first NUL: this drops the zero padding of fixed-size fields.
    const void* nul = std::memchr(bytes, 0, len);
    if (nul) len = static_cast<unsigned>(static_cast<const unsigned char*>(nul) - bytes);
    return StoreNarrow(bytes, len);
}

bool AndroidString::SetFromUnicode(const unsigned short* text) {
    if (!text) return false;
    unsigned units = static_cast<unsigned>(uc_strlen(text));
    if (units == 0) return StoreNarrow(nullptr, 0);
    // Keeps units * 2 plus the terminator within unsigned, for the multiplication below and for
    // the count StoreUnicode keeps.
    if (units > (UINT_MAX - 2) / 2) return false;
    auto* bytes = static_cast<unsigned char*>(std::malloc(static_cast<size_t>(units) * 2));
    if (!bytes) return false;
    for (unsigned i = 0; i < units; ++i) RDP::Utf16LEStoreUnit(bytes, i, text[i]);
    // StoreUnicode makes its own copy, so the temporary block is freed whether it succeeds or not.
    bool ok = StoreUnicode(bytes, units * 2);
    std::free(bytes);
    return ok;
}

bool AndroidString::SetFromUnicode(const unsigned char* bytes, unsigned byteLen) {
    if (!bytes) return false;
    return StoreUnicode(bytes, byteLen);
}

// Adds the narrow form and leaves the UTF-16 one in place. It converts twice, first with no output
// to learn the size, then into the block. The text stops at the first zero unit: for 'a', 0, 'b'
// the count is 8, stored is 3 and units ends at 1, so the narrow form is "a" while Length() still
// says 3.
bool AndroidString::FillFromUnicode() {
    if (!m_unicode) return false;
    size_t units = 0;
    // Cannot wrap: wherever m_unicode is set its count is at least the 2 terminator bytes.
    const size_t stored = m_unicodeCount / 2 - 1;
    while (units < stored && RDP::Utf16LEUnitAt(m_unicode, units) != 0) ++units;
    size_t bytes = RDP::Utf16LEToUtf8(m_unicode, units, nullptr, 0);
    if (bytes > UINT_MAX - 1) return false;
    auto* text = static_cast<char*>(std::malloc(bytes + 1));
    if (!text) return false;
    RDP::Utf16LEToUtf8(m_unicode, units, text, bytes);
    text[bytes] = '\0';
    FreeNarrow();
    m_narrow = text;
    m_narrowCount = static_cast<unsigned>(bytes) + 1;
    return true;
}

// Replaces the narrow form by its UTF-16 conversion. A two-byte UTF-8 character gives units = 1,
// so the block and its count are 4 bytes.
bool AndroidString::FillFromAnsi() {
    if (!m_narrow) return false;
    const auto* src = reinterpret_cast<const unsigned char*>(m_narrow);
    const size_t len = std::strlen(m_narrow);
    size_t units = RDP::Utf8ToUtf16LE(src, len, nullptr, 0);
    if (units > (UINT_MAX - 2) / 2) return false;
    auto* bytes = static_cast<unsigned char*>(std::malloc(units * 2 + 2));
    if (!bytes) return false;
    RDP::Utf8ToUtf16LE(src, len, bytes, units);
    bytes[units * 2] = bytes[units * 2 + 1] = 0;
    // Only now, since src points into m_narrow and both conversion passes read it.
    FreeNarrow();
    FreeUnicode();
    m_unicode = bytes;
    m_unicodeCount = static_cast<unsigned>(units * 2 + 2);
    return true;
}

const char* AndroidString::ToANSI() {
    if (!m_narrow) FillFromUnicode();
    // The pointer belongs to this object. When the conversion fails, the caller gets the empty
    // string.
    return m_narrow ? m_narrow : g_pszEmptyString;
}

const unsigned char* AndroidString::ToUnicode() {
    if (!m_unicode) FillFromAnsi();
    return m_unicode ? m_unicode : reinterpret_cast<const unsigned char*>(g_pszEmptyString);
}

unsigned AndroidString::Length() const {
    if (m_unicode) return m_unicodeCount / 2 - 1;
    if (m_narrow) {
        // Measures without storing, which lets this stay const and keeps pointers from ToANSI()
        // valid.
        return static_cast<unsigned>(
            RDP::Utf8ToUtf16LE(reinterpret_cast<const unsigned char*>(m_narrow), std::strlen(m_narrow), nullptr, 0));
    }
    return 0;
}

unsigned AndroidString::UnicodeByteLength() const {
    if (m_unicode) return m_unicodeCount;
    if (m_narrow) return (Length() + 1) * 2;
    // The size of the empty string that ToUnicode() returns in this case.
    return 2;
}

unsigned AndroidString::GetZeroTerminatedUnicodeBytes(unsigned char* dst, unsigned cap) {
    if (!HasText()) return 0;
    ToUnicode();
    // Tests the member, not ToUnicode()'s result, which is the static empty string if the
    // conversion failed. Two units need a cap of at least 6.
    if (!m_unicode || !dst || cap < m_unicodeCount) return 0;
    std::memcpy(dst, m_unicode, m_unicodeCount);
    return m_unicodeCount;
}

bool AndroidString::IsEqualToUTF8String(const char* text) {
    return std::strcmp(ToANSI(), text ? text : "") == 0;
}

bool AndroidString::HasUTF8Prefix(const char* text) {
    if (!text) return true;
    // Comparing only the length of the prefix is enough: a shorter text of ours differs at its
    // terminator.
    return std::strncmp(ToANSI(), text, std::strlen(text)) == 0;
}

unsigned AndroidString::GetUnicodeStringSize(const unsigned short* text) {
    return 2 * static_cast<unsigned>(uc_strlen(text)) + 2;
}
