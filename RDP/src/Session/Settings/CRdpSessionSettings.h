#pragma once
// CRdpSessionSettings: what one connection attempt learnt from the server and negotiated with it.
// The connection object replaces it at every reset, so nothing negotiated with one server survives
// into the next attempt; callers fetch it from the connection each time and keep no pointer.
//
// Threads: written by the receive thread during the connection sequence and the capability exchange
// (with the loops paused and drained); the words that senders and the graphics thread read on
// their own threads are atomic.
#include <atomic>
#include <cstdint>

#include "Session/Capabilities/ServerCapabilityFlag.h"
#include "Utils/RdpString.h"

namespace RDP {

class CRdpSessionSettings {
public:
    CRdpSessionSettings() = default;
    virtual ~CRdpSessionSettings() = default;
    CRdpSessionSettings(const CRdpSessionSettings&) = delete;
    CRdpSessionSettings& operator=(const CRdpSessionSettings&) = delete;

    RdpString& getLBRoutingCookie() { return m_routingCookie; }
    void setLBRoutingCookie(const RdpString& cookie) { m_routingCookie = cookie; }
    // The user id as the Attach User Confirm gave it; the user's MCS channel is this + 1001.
    unsigned short getUserChannelId() const { return static_cast<unsigned short>(m_userChannelId.load()); }
    void setUserChannelId(unsigned short id) { m_userChannelId = id; }
    unsigned getClientSessionId() const { return m_clientSessionId; }
    void setClientSessionId(unsigned id) { m_clientSessionId = id; }
    // The session a server redirection points the next connection at; sent in the cluster data.
    bool hasRedirectedSessionId() const { return m_hasRedirectedSessionId; }
    unsigned getRedirectedSessionId() const { return m_redirectedSessionId; }
    void setRedirectedSessionId(unsigned id) {
        m_redirectedSessionId = id;
        m_hasRedirectedSessionId = true;
    }
    unsigned short getAutoReconnectLen() const { return m_autoReconnectLen; }
    void setAutoReconnectLen(unsigned short len) { m_autoReconnectLen = len; }
    void setArc(const unsigned char* bits);

    // The capability sets only grow within an attempt.
    unsigned getServerCapabilityFlags() const { return m_serverCapabilityFlags; }
    void setServerCapability(ServerCapabilityFlag f) { m_serverCapabilityFlags |= f; }
    unsigned getServerCapabilityExtraFlags() const { return m_serverCapabilityExtraFlags; }
    void setServerCapabilityEx(ServerCapabilityExtraFlag f) { m_serverCapabilityExtraFlags |= f; }
    unsigned getServerSupportedCodecs() const { return m_serverSupportedCodecs; }
    int isServerSupportedCodec(BitmapCodecs::xcode_enum c) const { return (m_serverSupportedCodecs & c) ? 1 : 0; }
    void setServerSupportedCodec(BitmapCodecs::xcode_enum c) { m_serverSupportedCodecs |= c; }

    unsigned getDesktopSaveSize() const { return m_desktopSaveSize; }
    unsigned short getDesktopSaveXGranularity() const { return m_desktopSaveXGranularity; }
    unsigned short getDesktopSaveYGranularity() const { return m_desktopSaveYGranularity; }
    void setDesktopSaveSize(unsigned v) { m_desktopSaveSize = v; }
    void setDesktopSaveXGranularity(unsigned short v) { m_desktopSaveXGranularity = v; }
    void setDesktopSaveYGranularity(unsigned short v) { m_desktopSaveYGranularity = v; }
    unsigned short getTextANSICodePage() const { return m_textAnsiCodePage; }
    void setTextANSICodePage(unsigned short v) { m_textAnsiCodePage = v; }
    unsigned short getBitmapCacheVersion() const { return static_cast<unsigned short>(m_bitmapCacheVersion.load()); }
    void setBitmapCacheVersion(unsigned short v) { m_bitmapCacheVersion = v; }
    unsigned getFastUpdateMaxRequestSize() const { return m_fastUpdateMaxRequestSize; }
    void setFastUpdateMaxRequestSize(unsigned v) { m_fastUpdateMaxRequestSize = v; }

    // Read and written directly by the connection sequence and the capability exchange.
    uint16_t ioChannelId = 0;
    uint16_t messageChannelId = 0;
    std::atomic<uint32_t> negotiatedCapabilityFlags{0};
    std::atomic<uint32_t> colorDepth{0};  // bits per pixel of the session
    std::atomic<uint32_t> maxUnacknowledgedFrameCount{0};  // from the server's Frame Acknowledge set

private:
    RdpString m_routingCookie;
    std::atomic<uint32_t> m_userChannelId{0};
    std::atomic<uint32_t> m_clientSessionId{0xFFFFFFFE};
    uint32_t m_redirectedSessionId = 0;
    bool m_hasRedirectedSessionId = false;
    uint16_t m_autoReconnectLen = 0;
    unsigned char m_arcRandomBits[16] = {};
    std::atomic<uint32_t> m_serverCapabilityFlags{0};
    std::atomic<uint32_t> m_serverCapabilityExtraFlags{0};
    std::atomic<uint32_t> m_serverSupportedCodecs{0};
    uint32_t m_desktopSaveSize = 0;
    uint16_t m_desktopSaveXGranularity = 0;
    uint16_t m_desktopSaveYGranularity = 0;
    uint16_t m_textAnsiCodePage = 0;
    std::atomic<uint32_t> m_bitmapCacheVersion{0};
    std::atomic<uint32_t> m_fastUpdateMaxRequestSize{0};
};

}  // namespace RDP
