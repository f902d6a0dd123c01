#pragma once
// "swin": the channel on which the server sends seamless messages. Its OnData checks the header and
// hands each message to its owner; it sends nothing itself.
//
// Threads: OnData on "sw_loop".
#include "Session/CVChannel.h"

namespace RDP {
namespace VChannel {

class CSeamlessVChannel;

class CSeamlessInVChannel : public CVChannel {
public:
    static const uint32_t kOptions = OptionEncryptRdp | OptionCompressRdp;

    CSeamlessInVChannel(CRdpConnecter* connecter, CSeamlessVChannel* owner);
    // One whole message; 0 ends the connection (a header that disagrees with the size, a payload
    // shorter than its command's record, or a handler whose answer could not be sent).
    int OnData(RdpReader* pdu, unsigned size) override;
    int Send(const RdpReader*, unsigned) override { return 0; }

private:
    CSeamlessVChannel* m_owner;
};

}  // namespace VChannel
}  // namespace RDP
