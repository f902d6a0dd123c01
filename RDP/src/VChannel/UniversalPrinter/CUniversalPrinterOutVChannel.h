#pragma once
// "ppin": the client's replies of universal printing. The server sends nothing on it: whatever it
// does send is refused.
//
// Threads: the replies are sent on "pp_loop", under the channel's send lock.
#include "Session/CVChannel.h"

namespace RDP {
namespace VChannel {

class CUniversalPrinterOutVChannel : public CVChannel {
public:
    struct Status {
        enum xcode_enum : uint32_t { Accepted = 1, Failed = 8 };
    };

    explicit CUniversalPrinterOutVChannel(CRdpConnecter* connecter);
    int OnData(RdpReader*, unsigned) override {
        return Fail("ppin: a message from the server, which sends none here");
    }

    // Each returns the send result, 1 or 0.
    int SendInitConfirm(unsigned fileTypes);
    int SendPrintReady();
    int SendConfirmation(unsigned status);
    int SendInitConfirmEx(unsigned fileTypes);
    // Adds CHANNEL_OPTION_INITIALIZED to the options.
    void MarkInitialized() { addChannelOptions(OptionInitialized); }

private:
    int SendReply(uint32_t code, const uint32_t* words, unsigned count);
};

}  // namespace VChannel
}  // namespace RDP
