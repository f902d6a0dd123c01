#pragma once
// RdpPassword: the user's password, either as text or as an opaque blob (RdpCookie) that a server
// redirection hands over. Copies share the blob by reference count; the cookie wins when present.
//
// Threads: all holders live on the connection thread.
#include <atomic>

#include "Session/CRdpPacketDataBuffer.h"
#include "Utils/RdpBuffer.h"
#include "Utils/RdpString.h"

namespace RDP {

class RdpCookie {
public:
    RdpCookie() = default;
    // Copies length bytes from bytes' position; stays empty for 0 or a null cursor.
    RdpCookie(const RdpReader* bytes, unsigned length);
    RdpCookie(const RdpCookie&) = delete;
    RdpCookie& operator=(const RdpCookie&) = delete;

    void addRef() { ++m_refs; }
    // Drops one reference and deletes the cookie with the last.
    void release();

    const unsigned char* data() const { return m_data.begin(); }
    unsigned size() const { return m_data.getSize(); }

private:
    ~RdpCookie() = default;
    CRdpPacketDataBuffer m_data;
    std::atomic<int> m_refs{1};
};

class RdpPassword {
public:
    RdpPassword() = default;
    explicit RdpPassword(const RdpString& text) : m_text(text) {}
    RdpPassword(const RdpReader* bytes, unsigned length);
    RdpPassword(const RdpPassword& other) { set(other); }
    RdpPassword& operator=(const RdpPassword& other) {
        set(other);
        return *this;
    }
    ~RdpPassword();

    // Shares other's cookie (when it differs from ours) and copies its text.
    void set(const RdpPassword& other);
    void setPassword(const RdpString& text);
    // Stores a new cookie of length bytes from bytes' position; the text becomes empty.
    void setCookie(const RdpReader& bytes, unsigned length);

    // The text; empty while a cookie is held.
    RdpString& getPassword() { return m_text; }
    int isCookie() const { return m_cookie ? 1 : 0; }
    // Points out at the cookie bytes or the text's UTF-16LE form, Length() bytes long.
    void getValue(RdpReader* out) const;
    // The cookie's byte count, or the UTF-16LE byte count of the text without terminator.
    int Length() const;

private:
    void releaseCookie();

    RdpCookie* m_cookie = nullptr;
    mutable RdpString m_text;
};

}  // namespace RDP
