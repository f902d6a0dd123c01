#pragma once
// "swout": the channel on which the client sends every seamless message. The server sends nothing
// on it; anything it does send ends the connection.
#include "Session/CVChannel.h"

namespace RDP {
namespace VChannel {

class CSeamlessOutVChannel : public CVChannel {
public:
    explicit CSeamlessOutVChannel(CRdpConnecter* connecter) : CVChannel(connecter) { setChannelDef("swout", 0); }
    int OnData(RdpReader*, unsigned) override {
        return Fail("swout: a message from the server, which sends none here");
    }
};

}  // namespace VChannel
}  // namespace RDP
