/*
 * Holds a password as text or as a shared, reference-counted blob. Setting one form drops the
 * other, and getValue and Length both look for the blob first so that they describe the same
 * bytes.
 */
#include "Session/Security/RdpPassword.h"

#include <cstring>

namespace RDP {

RdpCookie::RdpCookie(const RdpReader* bytes, unsigned length) : m_data((bytes && bytes->p) ? length : 0) {
    if (m_data.begin()) std::memcpy(m_data.begin(), bytes->p, length);
}

void RdpCookie::release() {
    if (--m_refs == 0) delete this;
}

RdpPassword::RdpPassword(const RdpReader* bytes, unsigned length) : m_cookie(new RdpCookie(bytes, length)) {}

RdpPassword::~RdpPassword() { releaseCookie(); }

void RdpPassword::releaseCookie() {
    if (m_cookie) m_cookie->release();
    m_cookie = nullptr;
}

void RdpPassword::set(const RdpPassword& other) {
    if (this == &other) return;
    // When both sides already share one cookie its count must stay as it is. Otherwise other's own
    // reference keeps its cookie alive while ours is dropped.
    if (m_cookie != other.m_cookie) {
        releaseCookie();
        m_cookie = other.m_cookie;
        if (m_cookie) m_cookie->addRef();
    }
    m_text = other.m_text;
}

void RdpPassword::setPassword(const RdpString& text) {
    releaseCookie();
    m_text = text;
}

void RdpPassword::setCookie(const RdpReader& bytes, unsigned length) {
    releaseCookie();
    m_cookie = new RdpCookie(&bytes, length);
    m_text = "";
}

void RdpPassword::getValue(RdpReader* out) const {
    if (!out) return;
    if (m_cookie) {
        *out = RdpReader(m_cookie->data(), m_cookie->size());
        return;
    }
    m_text.ToUnicode(*out);
}

int RdpPassword::Length() const {
    if (m_cookie) return static_cast<int>(m_cookie->size());
    // The two bytes taken off are the UTF-16 terminator: "abc" takes 8 bytes with it and gives 6.
    return static_cast<int>(m_text.UnicodeByteLength()) - 2;
}

}  // namespace RDP
