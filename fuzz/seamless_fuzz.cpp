// Server messages on "swin", one after another on one seamless channel: the dispatcher, the record
// readers, the link blocks and every answer they send. Input: a settings byte, then messages each led
// by a 16-bit length.
#include <cstddef>
#include <cstdint>

#include "Session/CRdpConnecter.h"
#include "VChannel/Seamless/CSeamlessVChannel.h"
#include "VChannel/Seamless/ISeamlessWindow.h"
#include "fuzz/sink_socket.h"

namespace {

// Feeds a run of length-prefixed messages to one seamless channel, so state left by one message is
// there for the next. The first input byte sets both the connection's settings and the answers of
// a stub window manager, which the channel can query while it handles a message.
class FuzzWindow : public RDP::ISeamlessWindow {
public:
    explicit FuzzWindow(uint8_t settings) : m_settings(settings) {}
    unsigned Initialize(unsigned flags) override { return flags | 0x2000; }
    int GetDefaultPrinterInfo(RDP::tagRdpDefaultPrinterInfo& info) override {
        // Bit 4 switches the reported name length between 6 and 5000; the same bit is the lowest
        // of the monitor count.
        info.nameLength = (m_settings & 0x10) ? 5000 : 6;
        info.exactMatch = m_settings & 1;
        return (m_settings & 2) ? 1 : 0;
    }
    // The high four bits give 0 to 15 monitors, so 0x30 reports 3 and also sets the desktop
    // session.
    unsigned GetMonitorCount() override { return m_settings >> 4; }
    void GetWorkArea(RDP::CRdpRect& r) override { r = RDP::CRdpRect(0, 0, 640, 480); }
    void GetMultiMonitorInfo(RDP::CRdpRect*, RDP::CRdpRect*, unsigned) override {}
    void GetPrimaryMonitorInfo(RDP::CPrimaryMonitor&) override {}
    int GetTaskbarInfo(RDP::CRdpRect&, RDP::SwTaskbarPosition&) override { return m_settings & 4; }
    unsigned GetURLCapabilities() override { return m_settings & 7; }
    void ShowKeyboardForField(int, int, unsigned, unsigned, unsigned) override {}
    void ShowAppList() override {}
    int StartUrl(const RDP::RdpString& url, unsigned char) override {
        return url.Length() > 0 && (m_settings & 8) ? 1 : 0;
    }

private:
    uint8_t m_settings;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RdpReader input(data, size);
    const uint8_t settings = input.in_uint8();
    if (!input.ok()) return 0;
    SinkSocket socket;
    RDP::CRdpConnecter connecter(socket);
    connecter.setErrorInfo(0);
    RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.setDesktopSession(settings & 0x20 ? 1 : 0);
    advanced.setAutoFit(settings & 0x40 ? 1 : 0);
    if (settings & 0x80) advanced.setRdpq9Settings("k=v");
    FuzzWindow window(settings);
    // Declared after the connecter and window it points to, so it is destroyed before them.
    RDP::VChannel::CSeamlessVChannel channel(&connecter);
    channel.getInChannel().setChannelId(1010);
    channel.getOutChannel().setChannelId(1011);
    channel.setWindowManager(&window);
    RdpReader message;
    // A message cut short by the end of input is still delivered: length 10 with 4 bytes left
    // passes 4.
    while (NextMessage(input, message)) {
        channel.getInChannel().OnData(&message, static_cast<unsigned>(message.remaining()));
    }
    return 0;
}
