#pragma once
// A graphics dispatcher on a connection whose transport records what is sent (user 1007 on I/O
// channel 1003, no encryption) and whose surface records every call, with updates pushed as the
// I/O channel pushes them (no loop registered: handled at once).
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Codecs/IRdpImageDecompressor.h"
#include "Graphics/CRdpGraphics.h"
#include "Graphics/UserGraphicsHarness.h"
#include "Session/CRdpConnecter.h"
#include "TestSupport/CRecordingRdpGraphics.h"

namespace RDPTest {

using Bytes = std::vector<uint8_t>;

// The execution layer's recording socket, which can also drop the connection and fail sends.
class RecordingSocket : public GraphicsTest::CSendRecordingSocket {
public:
    int IsConnected() const override { return connected ? 1 : 0; }
    int Send(const RdpReader* data, unsigned length) override;
    int CloseSocket() override {
        connected = false;
        return 1;
    }

    bool connected = true;
    int sendsLeft = -1;  // -1: every send succeeds; n: n more succeed, then they fail
};

// Records the classic and raw decodes asked of it and claims success.
class RecordingDecompressor : public RDP::IRdpImageDecompressor {
public:
    struct Call {
        std::string kind;
        uint32_t length;
        int compressed;
        uint8_t first;
    };
    void SetPalette(const uint32_t*) override {}
    int DecompressRLEBitmapStream(unsigned char*, size_t, uint16_t, uint16_t, const unsigned char* source,
                                  uint32_t length, uint16_t, int compressed) override {
        calls.push_back({"rle", length, compressed, length ? source[0] : uint8_t{0}});
        return 1;
    }
    RDP::Codecs::IRfxTileDecoder* GetRfxTileDecoder() override { return nullptr; }
    RDP::Codecs::IClearCodecDecoder* GetClearCodecDecoder() override { return nullptr; }
    RDP::Codecs::IRfxProgressiveTileDecoder* GetRfxProgressiveTileDecoder() override { return nullptr; }
    int DecompressNScodec(const RdpReader& source, uint32_t, uint32_t, uint32_t*, size_t, int32_t) override {
        calls.push_back({"nsc", static_cast<uint32_t>(source.remaining()), 1, source.peek_uint8()});
        return 1;
    }
    int DecompressPlanarCodec(RdpBuffer&, uint16_t, uint16_t, const RdpReader&, uint32_t, bool) override { return 1; }
    int DecompressNullCodec(unsigned char*, size_t, uint16_t, uint16_t, const unsigned char* source, uint32_t length,
                            bool) override {
        calls.push_back({"null", length, 0, length ? source[0] : uint8_t{0}});
        return 1;
    }
    std::vector<Call> calls;
};

class DispatcherTest : public ::testing::Test {
protected:
    DispatcherTest();
    ~DispatcherTest() override;

    // Pushes one update the way the I/O channel does; the handler's result.
    int Push(uint32_t id, const std::string& hex, uint32_t updateCode = 0);
    int SlowPath(const std::string& hex) { return Push(RDP::Utils::EventMsgId::MsgSlowPathUpdate, hex); }
    int Pointer(const std::string& hex) { return Push(RDP::Utils::EventMsgId::MsgPointerUpdate, hex); }
    int FastPath(uint8_t code, const std::string& hex) {
        return Push(RDP::Utils::EventMsgId::MsgFastPathUpdate, hex, code);
    }
    int FastPath(uint8_t code, const Bytes& bytes);

    // The calls recorded since the last Take(), one per line, and forgets them.
    std::string Take();
    // The share data body of the index-th PDU sent, checking that its pduType2 is `type2`.
    Bytes SentBody(size_t index, uint8_t type2);
    RDP::CRdpSessionSettings& session() { return *connecter.getRdpSessionSettings(); }
    bool aborted() const { return !socket.connected; }

    RecordingSocket socket;
    RecordingDecompressor decoder;
    CRecordingRdpGraphics surface;
    RDP::CRdpConnecter connecter{socket};
    GraphicsTest::CIoChannel io{&connecter};
    std::unique_ptr<RDP::CRdpGraphics> graphics;
};

Bytes Hex(const std::string& text);
// Little-endian helpers for building updates.
void Put16(Bytes& b, unsigned v);
void Put32(Bytes& b, uint32_t v);

// Fills the connection's capability record as a connection does before its Confirm Active: its
// presence marks, then the negotiation with `surface` (made the connection's, and given the drawing
// abilities of the driver's memory surface, which are the phone's) and a server that announced
// nothing.
void NegotiateAsConnected(RDP::CRdpConnecter& connecter, CRecordingRdpGraphics& surface);

}  // namespace RDPTest
