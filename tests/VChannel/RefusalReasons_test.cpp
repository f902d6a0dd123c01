// A channel message the channel refuses ends the connection with a reason that names the PDU and
// the field, one or two malformed PDUs of every channel: what the log and the driver's error_reason
// show is where the server went wrong, not only that some channel did.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "Session/CRdpConnecter.h"
#include "Utils/ErrorInfo.h"
#include "VChannel/ChannelHarness.h"
#include "VChannel/ChannelMessages.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "VChannel/Device/CDeviceVChannel.h"
#include "VChannel/DvcTestSupport.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"
#include "VChannel/QuietClipboard.h"
#include "VChannel/QuietSound.h"
#include "VChannel/Seamless/CSeamlessVChannel.h"
#include "VChannel/Sound/CSoundVChannel.h"
#include "VChannel/UniversalPrinter/CUniversalPrinterInVChannel.h"
#include "VChannel/UniversalPrinter/CUniversalPrinterOutVChannel.h"

using qeltest::Bytes;
using qeltest::Handle;
using qeltest::Join;
using qeltest::Words;

namespace {

// The channel made on the connection, and what it was handed; whether the last message was taken.
using Handling = std::function<bool(RDP::CRdpConnecter&)>;

template <class Channel>
Handling Refused(Bytes message) {
    return [message](RDP::CRdpConnecter& connecter) {
        Channel channel(&connecter);
        return Handle(channel, message);
    };
}

Handling ClipboardRefused(Bytes message) {
    return [message](RDP::CRdpConnecter& connecter) {
        qeltest::QuietClipboard platform;  // outlives its channel
        RDP::VChannel::CClipboardVChannel channel(&connecter);
        channel.setPlatformManager(platform);
        return Handle(channel, message);
    };
}

Handling SoundRefused(Bytes message) {
    return [message](RDP::CRdpConnecter& connecter) {
        qeltest::QuietSound platform;  // outlives its channel
        RDP::VChannel::CSoundVChannel channel(&connecter);
        channel.setPlatformManager(&platform);
        return Handle(channel, message);
    };
}

Handling SeamlessRefused(Bytes message) {
    return [message](RDP::CRdpConnecter& connecter) {
        RDP::VChannel::CSeamlessVChannel seamless(&connecter);
        return Handle(seamless.getInChannel(), message);
    };
}

// The multiplexer on the connection, the input channel opened on id 3, then a message on it cut short
// in its header.
Handling InputChannelRefused() {
    return [](RDP::CRdpConnecter& connecter) {
        auto* layer = new RDP::VChannel::CDynamicVChannel(&connecter);  // the connection's
        connecter.setDynamicChannel(layer);
        layer->setChannelId(1006);
        connecter.getIOChannel()->setChannelId(1003);
        if (!Handle(*layer, dvctest::CreateRequest(3, RDP::VChannel::CDynamicVChannel::kInputChannelName)))
            return true;
        return Handle(*layer, dvctest::DataPdu(3, {0x01, 0x00, 0x06}));
    };
}

// A Device I/O Request (RDPDR_CTYP_CORE, PAKID_CORE_DEVICE_IOREQUEST) with the bytes after its header.
Bytes DeviceIoRequest(const Bytes& rest) { return Join({{0x72, 0x44, 0x52, 0x49}, rest}); }

}  // namespace

TEST(ChannelRefusals, TheEndsReasonNamesThePduAndTheField) {
    const unsigned kProcessing = RDP::ErrorInfo::ProcessingFailed;
    struct Case {
        const char* name;
        Handling run;
        unsigned code;
        const char* reason;
    } cases[] = {
        {"clipboard: a format list longer than its message",
         ClipboardRefused(Join({{2, 0, 0, 0}, Words({100}), Bytes(36, 0)})), kProcessing,
         "cliprdr: Format List PDU: dataLen"},
        {"clipboard: a capability set shorter than its own header",
         ClipboardRefused(Join({{7, 0, 0, 0}, Words({8, 1}), {1, 0, 2, 0}})), kProcessing,
         "cliprdr: Capability Set: lengthCapability"},
        {"sound: a WaveInfo without its data bytes", SoundRefused({2, 0, 9, 0, 1, 0, 2, 0, 3, 0, 0, 0, 9}),
         RDP::ErrorInfo::UnexpectedSoundMessage, "rdpsnd: WaveInfo PDU: Data cut short"},
        {"sound: a Wave Confirm from the server", SoundRefused({5, 0, 4, 0, 1, 2, 3, 0}),
         RDP::ErrorInfo::UnexpectedSoundMessage, "rdpsnd: SNDPROLOG: msgType"},
        {"device: a Device I/O Request cut short in its header",
         Refused<RDP::VChannel::CDeviceVChannel>(DeviceIoRequest(Words({1, 2, 3}))), kProcessing,
         "rdpdr: Device I/O Request: DeviceId to MinorFunction cut short"},
        {"device: a Client ID Confirm of another client",
         Refused<RDP::VChannel::CDeviceVChannel>(Join({{0x72, 0x44, 0x43, 0x43, 1, 0, 12, 0}, Words({7})})),
         kProcessing, "rdpdr: Server Client ID Confirm: ClientId"},
        {"seamless: a header whose dwLen is not the message's", SeamlessRefused(Join({Words({100, 1}), Bytes(12, 0)})),
         kProcessing, "swin: SW_HEADER: dwLen"},
        {"seamless: a start URL whose blocks run past it",
         SeamlessRefused(Words({40, 35, 0, 0, 0x10000, 0, 0, 0, 0, 0})), kProcessing,
         "swin: SW_STARTURL: block lengths beyond the payload"},
        {"printing: an initialise command of version 2",
         Refused<RDP::VChannel::CUniversalPrinterInVChannel>(Words({16, 1, 2, 0})), kProcessing,
         "ppout: initialise command: version"},
        {"printing: anything on the client's reply channel",
         Refused<RDP::VChannel::CUniversalPrinterOutVChannel>(Words({8, 10})), kProcessing,
         "ppin: a message from the server, which sends none here"},
        {"dynamic channels: a command the layer does not speak", Refused<RDP::VChannel::CDynamicVChannel>({0x60, 0}),
         kProcessing, "drdynvc: DRDYNVC header: Cmd"},
        {"dynamic channels: data on a channel never opened",
         Refused<RDP::VChannel::CDynamicVChannel>(dvctest::DataPdu(9, {1, 2})), kProcessing,
         "drdynvc: DYNVC_DATA: ChannelId not open"},
        {"dynamic channels: an input message cut short in its header", InputChannelRefused(),
         kProcessing, "input channel: RDPINPUT_HEADER: pduLength cut short"},
    };
    for (const Case& c : cases) {
        dvctest::FakeVirtualInput input;  // outlives the connection's input channel
        qeltest::ChannelHarness h;
        RDP::CRdpAdvancedSettings& advanced = h.connecter.getRdpSettings().getRdpAdvancedSettings();
        advanced.DisableVirtualInputRedirection(0);
        advanced.setVirtualInputManager(&input);
        h.connecter.setErrorInfo(0);
        EXPECT_FALSE(c.run(h.connecter)) << c.name;
        EXPECT_EQ(c.code, h.connecter.getErrorInfo()) << c.name;
        EXPECT_STREQ(c.reason, h.connecter.getErrorReason()) << c.name;
    }
}
