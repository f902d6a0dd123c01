#pragma once
// AndroidString: the storage behind RDP::RdpString, and the bridge for text that comes from Java.
//
// It holds one text in up to two forms: a narrow form (UTF-8, NUL-terminated) and a UTF-16LE form
// (followed by a 2-byte zero terminator), each with its byte count including the terminator. Every
// setter stores one form and drops the other; a reader makes the missing form on demand:
//  - ToANSI() on a UTF-16-only text makes the UTF-8 form and keeps both;
//  - ToUnicode() on a narrow-only text makes the UTF-16 form and frees the narrow one, so a pointer
//    from an earlier ToANSI() is dead afterwards.
// The conversions are real UTF-8 <-> UTF-16 (ill-formed input becomes U+FFFD), so text outside
// Latin-1 survives both ways and no non-ASCII character turns into an ASCII one.
//
// Lengths are in UTF-16 units: Length() is the units of the UTF-16 form when it exists (zero units
// inside it counted), else the units the narrow form converts to.
//
// Readers never return null: with no text they return g_pszEmptyString (two zero bytes, valid as
// both forms). Allocation failures leave the object as it was.
//
// Threads: one thread at a time (the object of one RDP::RdpString).
#include <jni.h>

class AndroidString {
public:
    static const char g_pszEmptyString[2];

    AndroidString() = default;
    // Both forms as the Java object of class com/qel/client/nativewrappers/AndroidString gives them
    // (getAnsiString must return UTF-8, getUnicodeString UTF-16LE, both without terminator). A null
    // object, a null array or a Java exception leaves that form absent.
    explicit AndroidString(jobject javaString);
    AndroidString(JNIEnv* env, jobject javaString);
    AndroidString(const AndroidString& other);
    AndroidString& operator=(const AndroidString& other);
    ~AndroidString();
    void Swap(AndroidString& other);

    // The NUL-terminated bytes of text (null: the empty text).
    bool SetFromChar(const char* text);
    // len bytes up to the first zero byte (trailing padding dropped); null bytes: no change.
    bool SetFromChar(const unsigned char* bytes, unsigned len);
    // Host-order units up to the first zero unit; null: no change.
    bool SetFromUnicode(const unsigned short* text);
    // byteLen bytes of UTF-16LE (an odd last byte, half a unit, is dropped); zero units inside are
    // kept. byteLen 0 gives the empty text in both forms. Null bytes: no change.
    bool SetFromUnicode(const unsigned char* bytes, unsigned byteLen);
    void CreateEmptyUnicodeString();

    const char* ToANSI();
    const unsigned char* ToUnicode();
    unsigned Length() const;
    unsigned UnicodeByteLength() const;
    // Makes the UTF-16 form (as ToUnicode) and copies it with its terminator when it fits in cap
    // bytes; returns the bytes copied, 0 when it does not fit or there is no text at all.
    unsigned GetZeroTerminatedUnicodeBytes(unsigned char* dst, unsigned cap);
    // The narrow text equals text exactly (case-sensitive). No text equals only the empty text; a
    // null text counts as empty.
    bool IsEqualToUTF8String(const char* text);
    // The narrow text begins with text (a null or empty prefix always matches).
    bool HasUTF8Prefix(const char* text);
    void LOGME() const {}

    // Peeks that convert nothing: the stored forms (null when absent) and whether any text is held.
    const char* NarrowForm() const { return m_narrow; }
    const unsigned char* UnicodeForm() const { return m_unicode; }
    unsigned UnicodeCount() const { return m_unicodeCount; }
    bool HasText() const { return m_narrow || m_unicode; }

    // 2 * units before the zero unit + 2.
    static unsigned GetUnicodeStringSize(const unsigned short* text);

private:
    void SetAnsiString(JNIEnv* env, jobject javaString, jclass cls);
    void SetUnicodeString(JNIEnv* env, jobject javaString, jclass cls);
    bool StoreNarrow(const unsigned char* bytes, unsigned len);
    bool StoreUnicode(const unsigned char* bytes, unsigned byteLen);
    bool FillFromUnicode();
    bool FillFromAnsi();
    void FreeNarrow();
    void FreeUnicode();

    char* m_narrow = nullptr;
    unsigned char* m_unicode = nullptr;
    unsigned m_unicodeCount = 0;
    unsigned m_narrowCount = 0;
};
