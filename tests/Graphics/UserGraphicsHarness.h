/*
 * Wires a connection so that drawing code can run without a network or a server. The constructor
 * registers the I/O channel, sets the ids and the refresh capability, marks the connection
 * initialized and attaches the surface with its decompressor. What the code under test sends then
 * ends up in the socket's list, from which Refreshes reads the requested areas.
 */
#pragma once
// A connection object with the recording surface behind it, for driving CUserGraphics: its socket
// keeps what is sent so that refresh requests can be read back, and the session is active with a
// server that accepts them.
#include <cstdint>
#include <string>
#include <vector>

#include "Codecs/CRdpImageDecompressor.h"
#include "Graphics/CUserGraphics.h"
#include "Graphics/RdpColor.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Capabilities/ServerCapabilityFlag.h"
#include "Session/CVChannel.h"
#include "Session/IRdpSocket.h"
#include "TestSupport/CRecordingRdpGraphics.h"

namespace GraphicsTest {

class CSendRecordingSocket : public RDP::IRdpSocket {
public:
    int IsConnected() const override { return 1; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("10.0.0.2"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("phone"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    // Refuses a null reader or one with fewer than length bytes. Otherwise it copies the bytes,
    // one entry per call, and reports the full length as sent.
    int Send(const RdpReader* data, unsigned length) override {
        if (!data || !data->has(length)) return -1;
        sent.emplace_back(data->p, data->p + length);
        return static_cast<int>(length);
    }
    int CloseSocket() override { return 1; }

    std::vector<std::vector<uint8_t>> sent;
};

class CIoChannel : public RDP::CVChannel {
public:
    explicit CIoChannel(RDP::CRdpConnecter* c) : CVChannel(c) { setChannelDef("", 0); }
};

struct UserGraphicsHarness {
    // Declaration order matters: the connection refers to the socket, and the channel and gfx take
    // the connection's address, so each is built after what it needs and destroyed before it.
    CSendRecordingSocket socket;
    RDP::CRdpConnecter connecter{socket};
    CIoChannel io{&connecter};
    RDPTest::CRecordingRdpGraphics surface;
    RDP::CRdpImageDecompressor<RdpColorRGBA> decompressor;
    RDP::CUserGraphics gfx{&connecter};

    UserGraphicsHarness() {
        connecter.setErrorInfo(0);
        io.setChannelId(1003);
        connecter.RegisterStaticChannel(io);
        connecter.getRdpSessionSettings()->setUserChannelId(6);
        connecter.getRdpSessionSettings()->setServerCapability(RDP::ServerCapRefreshRect);
        connecter.setInitialized(1);
        connecter.setUserGraphics(&surface);
        surface.decompressor = &decompressor;
    }

    void setAutoFit(unsigned width, unsigned height) {
        // Held by reference, so the setters change the connection's own settings and not a copy.
        RDP::CRdpAdvancedSettings& a = connecter.getRdpSettings().getRdpAdvancedSettings();
        a.setAutoFit(1);
        a.setWorkAreaWidth(width);
        a.setWorkAreaHeight(height);
    }

    // The areas of the Refresh Rect PDUs sent so far, as "(x,y,w,h)".
    std::vector<std::string> Refreshes() const {
        // Takes the last eight bytes of each PDU as little-endian left, top, right and bottom. 0a
        // 00 14 00 6e 00 46 00 reads as 10, 20, 110, 70 and gives "(10,20,100,50)". PDUs are not
        // checked for their type, so another kind of at least eight bytes would be listed too;
        // callers can clear socket.sent first.
        std::vector<std::string> out;
        for (const std::vector<uint8_t>& pdu : socket.sent) {
            if (pdu.size() < 8) continue;
            const uint8_t* e = pdu.data() + pdu.size() - 8;
            const int l = e[0] | e[1] << 8, t = e[2] | e[3] << 8, r = e[4] | e[5] << 8, b = e[6] | e[7] << 8;
            out.push_back("(" + std::to_string(l) + "," + std::to_string(t) + "," + std::to_string(r - l) + "," +
                          std::to_string(b - t) + ")");
        }
        return out;
    }
};

}  // namespace GraphicsTest
