/*
 * Supplies the defaults a derived channel overrides: data is refused, creation succeeds and
 * closing does nothing. Sending and failure reports go through the connecter.
 */
#include "VChannel/DynamicVChannel/CDVChannel.h"

#include "Session/CRdpConnecter.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"

namespace RDP {

CDVChannel::CDVChannel(CRdpConnecter* connecter, unsigned channelId)
    : m_connecter(connecter), m_channelId(channelId) {}

CDVChannel::~CDVChannel() = default;

int CDVChannel::OnData(RdpReader*, unsigned) {
    return Fail("dynamic channel: a message on a channel that takes none");
}

int CDVChannel::Fail(const char* reason) const {
    // Without a connecter or multiplexer the reason is dropped, but the result is still 0.
    VChannel::CDynamicVChannel* layer = m_connecter ? m_connecter->getDynamicChannel() : nullptr;
    return layer ? layer->Fail(reason) : 0;
}

int CDVChannel::OnCreated() { return 1; }

void CDVChannel::OnClosed() {}

int CDVChannel::Send(const CDVChannelBuffer& buffer, unsigned length) const {
    return m_connecter ? m_connecter->SendOnChannel(*this, buffer, length) : 0;
}

}  // namespace RDP
