#pragma once
// CDVChannel: base of one dynamic virtual channel carried by the "drdynvc" multiplexer. The
// multiplexer creates it on the server's create request, hands it every complete message and
// deletes it on the server's close request or its own end.
//
// Threads: OnData, OnCreated and OnClosed on the multiplexer's thread. A channel that sends from
// other threads too builds and sends under its send lock (SendScope), which guards its buffer.
#include <memory>

#include "PAL/CRdpMutex.h"
#include "Utils/RdpBuffer.h"
#include "VChannel/DynamicVChannel/CDVChannelBuffer.h"

namespace RDP {

class CRdpConnecter;

class CDVChannel {
public:
    CDVChannel(CRdpConnecter* connecter, unsigned channelId);
    virtual ~CDVChannel();
    CDVChannel(const CDVChannel&) = delete;
    CDVChannel& operator=(const CDVChannel&) = delete;

    // One complete message; 0 ends the connection. The base handles nothing.
    virtual int OnData(RdpReader* message, unsigned length);
    // Why the message being handled is refused (a static text naming the PDU and the field), given
    // to the multiplexer, whose message it arrived in. Returns 0, for `return Fail(...)`.
    int Fail(const char* reason) const;
    // The create response has gone out; 0 ends the connection.
    virtual int OnCreated();
    // The server closed the channel, or the multiplexer is going away.
    virtual void OnClosed();

    unsigned getChannelId() const { return m_channelId; }
    CRdpConnecter* pRdp() const { return m_connecter; }
    // The output buffer; use it only under the send lock. Null until the derived channel built it.
    CDVChannelBuffer* getOutBuffer() const { return m_outBuffer.get(); }

    class SendScope {
    public:
        explicit SendScope(const CDVChannel& channel) : m_mutex(channel.m_sendMutex) { m_mutex.Lock(); }
        ~SendScope() { m_mutex.Unlock(); }
        SendScope(const SendScope&) = delete;
        SendScope& operator=(const SendScope&) = delete;

    private:
        PAL::CRdpMutex& m_mutex;
    };

protected:
    void setOutBuffer(std::unique_ptr<CDVChannelBuffer> buffer) { m_outBuffer = std::move(buffer); }
    // length payload bytes of buffer, through the connection to the multiplexer; 1 sent, 0 not.
    int Send(const CDVChannelBuffer& buffer, unsigned length) const;

private:
    CRdpConnecter* m_connecter;
    std::unique_ptr<CDVChannelBuffer> m_outBuffer;
    const unsigned m_channelId;
    mutable PAL::CRdpMutex m_sendMutex;
};

}  // namespace RDP
