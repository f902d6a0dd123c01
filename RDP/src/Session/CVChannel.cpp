/*
 * Gives channels their default behaviour. OnEvent passes a queued message to OnData and, when that
 * returns 0, uses what Fail or FailToAnswer recorded to choose between tolerating the failure and
 * aborting the connection. Outgoing data goes through the connecter, from either the channel's own
 * array or a one-off one, and the send lock may be nested by the thread that holds it.
 */
#include "Session/CVChannel.h"

#include <cstring>
#include <new>

#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "Utils/IPoolableRdpBuffer.h"

namespace RDP {

namespace {

// A one-off output buffer: the cursor handed out first, so FreeOutBuffer finds the array again
// however far the caller moved the cursor.
struct OwnedOutBuffer {
    RdpBuffer cursor;
    unsigned char* bytes;
};

}  // namespace

CVChannel::CVChannel(CRdpConnecter* connecter) : m_connecter(connecter) {
    m_outBytes = new (std::nothrow) unsigned char[kChunkSize];
    if (m_outBytes) m_outBuffer = RdpBuffer(m_outBytes, kChunkSize);
}

CVChannel::~CVChannel() { delete[] m_outBytes; }

bool CVChannel::OnEvent(Utils::CRdpEventMsg& msg) {
    if (msg.id != Utils::EventMsgId::MsgChannelData || !msg.buffer) return true;
    // OnData moves this copy; the cursor in the pooled buffer stays where it was.
    RdpBuffer data = msg.buffer->data;
    // Cleared before each message, because Fail keeps the first reason and a leftover one would
    // hide this message's.
    m_failReason = nullptr;
    m_failedToAnswer = false;
    if (OnData(&data, static_cast<unsigned>(msg.buffer->data.remaining()))) return true;
    const char* reason = m_failReason.load();
    // Only a failure to answer is excused; a reason recorded through Fail alone still aborts, even
    // on a closed transport.
    if (reason && m_failedToAnswer.load() && m_connecter && m_connecter->isTransportClosedByEngine()) {
        RdpTrace::print(3, "%s: after the engine closed the transport; not a failure\n", reason);
        return false;
    }
    // The connection it answered on is being replaced (a redirection, a fallback): the answer is
    // dropped with it, and the next connection starts the channel afresh.
    if (reason && m_failedToAnswer.load() && m_connecter && m_connecter->isWritingStopped()) {
        RdpTrace::print(3, "%s: the connection is being replaced; not a failure\n", reason);
        return true;
    }
    // A channel that named no reason failed in its own handling, not on a field of the PDU.
    const unsigned code = reason ? m_failCode.load() : unsigned{ErrorInfo::ProcessingFailed};
    if (m_connecter) m_connecter->AbortConnection(code, reason ? reason : "channel message: refused by its handler");
    return false;
}

// The first reason wins. The code is stored before the reason, since a non-null reason is what
// tells a reader that the code is valid.
int CVChannel::Fail(const char* reason, unsigned code) {
    if (m_failReason.load()) return 0;
    m_failCode = code;
    m_failReason = reason;
    return 0;
}

int CVChannel::FailToAnswer(const char* reason) {
    // Checked here as well as in Fail: otherwise a failed answer after an earlier failure would
    // set the flag and let OnEvent excuse that earlier one.
    if (m_failReason.load()) return 0;
    m_failedToAnswer = true;
    return Fail(reason);
}

void CVChannel::ResetState() { m_channelId = 0; }

int CVChannel::OnData(RdpReader*, unsigned) { return Fail("channel message: on a channel that takes none"); }

int CVChannel::Send(const RdpReader* data, unsigned length) {
    if (!m_connecter) return 0;
    return m_connecter->SendOnChannel(*this, data, length);
}

void CVChannel::OnDataChunkReceived(const RdpReader&, unsigned, unsigned) {}

// Hands out the same cursor each time, rewound to the array's start, so a second use before the
// first is finished overwrites its bytes.
RdpBuffer* CVChannel::getOutBufferWithSize() {
    if (!m_outBytes) return nullptr;
    m_outBuffer = RdpBuffer(m_outBytes, kChunkSize);
    return &m_outBuffer;
}

RdpBuffer* CVChannel::getOutBufferWithSize(unsigned size) {
    // The caller gets the whole kChunkSize array here, not a cursor cut to size.
    if (size <= kChunkSize) return getOutBufferWithSize();
    OwnedOutBuffer* owned = new (std::nothrow) OwnedOutBuffer();
    if (!owned) return nullptr;
    owned->bytes = new (std::nothrow) unsigned char[size];
    if (!owned->bytes) {
        delete owned;
        return nullptr;
    }
    owned->cursor = RdpBuffer(owned->bytes, size);
    return &owned->cursor;
}

// Needs the very pointer getOutBufferWithSize returned, not a copy of the cursor: an address other
// than m_outBuffer's is taken for an OwnedOutBuffer and deleted.
void CVChannel::FreeOutBuffer(const RdpReader* buffer) {
    if (!buffer || buffer == &m_outBuffer) return;
    const OwnedOutBuffer* owned = reinterpret_cast<const OwnedOutBuffer*>(buffer);
    delete[] owned->bytes;
    delete owned;
}

void CVChannel::LockSend() const {
    const std::thread::id self = std::this_thread::get_id();
    // Only this thread can have stored its own id, so a match proves it holds the mutex and may
    // change the depth.
    if (m_sendOwner.load() == self) {
        ++m_sendDepth;
        return;
    }
    m_sendMutex.Lock();
    m_sendOwner.store(self);
    m_sendDepth = 1;
}

void CVChannel::UnlockSend() const {
    if (m_sendOwner.load() != std::this_thread::get_id()) return;
    if (--m_sendDepth > 0) return;
    // Cleared while the mutex is still held; after Unlock it could wipe the id of the next holder.
    m_sendOwner.store(std::thread::id());
    m_sendMutex.Unlock();
}

void CVChannel::setChannelDef(const char* name, uint32_t options) {
    std::memset(m_def.name, 0, sizeof(m_def.name));
    // A longer name is cut to leave the last byte zero, so the stored name stays terminated.
    if (name) std::memcpy(m_def.name, name, strnlen(name, sizeof(m_def.name) - 1));
    m_def.options = options;
}

}  // namespace RDP
