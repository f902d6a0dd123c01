// Fuzzes the graphics update dispatcher with the real renderer behind it: slow-path updates, pointer
// PDUs and fast-path updates of every code (orders, bitmaps, palettes, pointers, surface commands with
// raw, NSCodec and RemoteFX surface bits) handed in sequence to one dispatcher, so that palettes,
// cached pointers, the order history and frames carry from one update to the next.
//
// Input: one settings byte (bit 0 frame acknowledgement, bit 1 RemoteFX, bit 2 8-bit palette mode,
// bit 3 the graphics pipeline flag, bit 4 every order kind announced, with the nine-grid, glyph,
// brush and offscreen caches; otherwise what a connection announces), then records {tag (u8), length (u16 LE), bytes}: tag & 3 picks
// 0 slow-path update, 1 pointer PDU, 2 fast-path update of code tag >> 2, 3 a clear of the order
// history. Each update's bytes are copied into a buffer of exactly their size. Processing stops at
// the first update the dispatcher refuses, as the connection would.
#include <cstdint>
#include <cstring>

#include "Graphics/CRdpGraphics.h"
#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "Session/CRdpConnecter.h"
#include "Session/Capabilities/CapabilityNegotiation.h"
#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/Capabilities/ServerCapabilities.h"
#include "Session/Capabilities/SurfaceCapabilitiesQuery.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/IRdpSocket.h"
#include "Utils/CUnpooledBuffer.h"
#include "fuzz/sink_socket.h"

namespace {

const unsigned kDesktop = 256;
const unsigned kMaxRecords = 32;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RdpReader in(data, size);
    const uint8_t settings = in.in_uint8();
    if (!in.ok()) return 0;

    SinkSocket socket;
    RDP::CRdpConnecter connecter(socket);
    connecter.setErrorInfo(0);
    RDPHelpers::CMemoryRdpGraphics surface(kDesktop, kDesktop);
    if (!surface.isValid()) return 0;
    connecter.setUserGraphics(&surface);
    RDP::CRdpSessionSettings& session = *connecter.getRdpSessionSettings();
    if (settings & 1) session.setServerCapabilityEx(RDP::ServerCapExFrameAcknowledge);
    if (settings & 2) session.setServerSupportedCodec(RDP::BitmapCodecs::RemoteFX);
    if (settings & 4) session.setServerCapability(RDP::ServerCapColorIndex);
    if (settings & 8) session.setServerCapability(RDP::ServerCapGraphicsPipeline);
    session.colorDepth = (settings & 4) ? 8 : 16;
    // The record as a connection sends it: its presence marks, then the negotiation with the surface.
    connecter.InitClientCapabilities();
    RDP::UpdateClientCapabilities(connecter, RDP::QuerySurfaceCapabilities(&surface, RDP::ServerCapabilityRecord()));
    if (settings & 0x10) {
        RDP::ClientCapabilities& caps = *connecter.getClientCapabilities();
        for (uint8_t& order : caps.order.orderSupport) order = 1;
        caps.present[RDP::ClientCapabilities::DrawNineGrid] = true;
        caps.present[RDP::ClientCapabilities::OffscreenCache] = true;
        caps.glyphCache.glyphSupportLevel = 2;
        caps.brush.brushSupportLevel = 2;
        caps.offscreen.offscreenSupportLevel = 1;
    }
    {
        RDP::CRdpGraphics graphics(&connecter);
        graphics.UpdateSettings();
        for (unsigned n = 0; n < kMaxRecords && in.has(3); ++n) {
            const uint8_t tag = in.in_uint8();
            uint16_t length = in.in_uint16_le();
            if (length > in.remaining()) length = static_cast<uint16_t>(in.remaining());
            RDP::Utils::CRdpEventMsg msg;
            msg.param2 = tag >> 2;
            static const uint32_t kIds[] = {RDP::Utils::EventMsgId::MsgSlowPathUpdate,
                                            RDP::Utils::EventMsgId::MsgPointerUpdate,
                                            RDP::Utils::EventMsgId::MsgFastPathUpdate,
                                            RDP::Utils::EventMsgId::MsgClearOrdersHistory};
            msg.id = kIds[tag & 3];
            if ((tag & 3) != 3) {
                RDP::Utils::CUnpooledBuffer* buffer = RDP::Utils::CUnpooledBuffer::Create(length);
                if (!buffer) break;
                if (length) std::memcpy(buffer->data.out_ptr(), in.p, length);
                msg.buffer = buffer;
            }
            in.in_skip(length);
            if (!graphics.PushEvent(msg)) break;
        }
    }
    connecter.setUserGraphics(nullptr);
    return 0;
}
