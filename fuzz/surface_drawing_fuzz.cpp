// RemoteFX messages and drawing orders drawn for real into a desktop of a real size: the graphics
// update dispatcher with the memory renderer behind it at 1024 x 768 or 1920 x 1080, so that work
// that grows faster than the input (tiles times rectangles, a nine-grid stretched over the desktop,
// a brush or a glyph run repeated over a large bounds rectangle) ends a run by the time limit or the
// memory limits rather than passing unseen on a thumbnail-sized surface.
//
// Input: one settings byte (bit 0 1920 x 1080 instead of 1024 x 768, bit 1 frame acknowledgement,
// bits 2-3 colour depth 16, 24, 32 or 8 with a palette, bit 4 the drawing held from the start, as
// after the client's disconnect request), then records {tag (u8), length, bytes}:
// the length is a u16 LE, or a u32 LE when tag bit 7 is set (a whole-desktop RemoteFX frame is
// larger than 64 KB). tag & 3 picks
//   0 a RemoteFX message, put by the target into a stream-surface-bits command at the left and top
//     (u16 LE each) that open the record, sized to the desktop's bottom-right corner;
//   1 a fast-path orders update: {orderCount u16 LE, orders};
//   2 a fast-path update of code (tag >> 2) & 15, as it arrives;
//   3 a clear of the order history.
// With the drawing held, a record whose tag has bit 6 set resumes it first, as a denial the platform
// stays through does. Each update's bytes are copied into a buffer of exactly their size. Processing
// stops at the first update the dispatcher refuses, as the connection would.
//
// The engine draws within its drawing budget; the surface counts the work it is given by itself (the
// area of every drawing call inside its clip and the desktop, one per call and per rectangle) and
// traps when one update's count passes what the engine charged for it, or that update's budget: an
// engine path that draws without charging the budget is a finding, and so is any drawing while held
// (held updates keep only what later ones draw from). The budget lets one update draw
// many desktops, far more than this build draws within the time limit of one input, so once an
// input's drawing has been charged kInputWork the dispatcher is stopped, as at the session's end:
// the rest of the input is decoded and dropped.
#include <cstdint>
#include <cstring>

#include "Graphics/CRdpGraphics.h"
#include "tests/TestSupport/CCountingRdpGraphics.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/IRdpSocket.h"
#include "Utils/CUnpooledBuffer.h"
#include "fuzz/sink_socket.h"

namespace {

const unsigned kMaxRecords = 32;
// Charged work (CDrawingBudget's units) after which an input's drawing stops.
const uint64_t kInputWork = 8u << 20;
const uint16_t kStreamSurfaceBits = 0x0006;
const uint8_t kCodecRemoteFx = 2;  // as the session's codec list names it
const uint8_t kFastPathOrders = 0;
const uint8_t kFastPathSurfaceCommands = 4;

// A stream-surface-bits command around a RemoteFX message: the destination from (left, top) to
// the desktop's corner, 32 bits per pixel, the message as the bitmap data.
RDP::Utils::CUnpooledBuffer* WrapRemoteFx(RdpReader& record, unsigned width, unsigned height) {
    const uint16_t left = record.in_uint16_le();
    const uint16_t top = record.in_uint16_le();
    if (!record.ok()) return nullptr;
    const size_t message = record.remaining();
    const size_t total = 2 + 8 + 12 + message;
    RDP::Utils::CUnpooledBuffer* buffer = RDP::Utils::CUnpooledBuffer::Create(static_cast<unsigned>(total));
    if (!buffer) return nullptr;
    RdpBuffer out(buffer->data.out_ptr(), total);
    out.out_uint16_le(kStreamSurfaceBits);
    out.out_uint16_le(left);
    out.out_uint16_le(top);
    out.out_uint16_le(static_cast<uint16_t>(width));
    out.out_uint16_le(static_cast<uint16_t>(height));
    out.out_uint8(32);  // bpp
    out.out_uint8(0);   // flags
    out.out_uint8(0);   // reserved
    out.out_uint8(kCodecRemoteFx);
    out.out_uint16_le(static_cast<uint16_t>(width - (left < width ? left : width)));
    out.out_uint16_le(static_cast<uint16_t>(height - (top < height ? top : height)));
    out.out_uint32_le(static_cast<uint32_t>(message));
    if (message) out.out_copy(record.p, message);
    return buffer;
}

// The desktops live from one input to the next: a new 1920 x 1080 one costs more in this build than
// most inputs do. Each input starts on a black desktop of its size with empty caches.
RDPTest::CCountingRdpGraphics* Desktop(bool large) {
    static RDPTest::CCountingRdpGraphics* desktops[2] = {};
    RDPTest::CCountingRdpGraphics*& desktop = desktops[large ? 1 : 0];
    const unsigned width = large ? 1920 : 1024;
    const unsigned height = large ? 1080 : 768;
    if (!desktop) desktop = new RDPTest::CCountingRdpGraphics(width, height);
    RDP::INativeImage* image = desktop->getDestinationImage();
    if (!image) return nullptr;
    if (image->width != width || image->height != height) {
        if (!desktop->ResizeSurface(0, width, height)) return nullptr;
    } else {
        RdpBuffer bytes;
        if (image->LockImageBytes(bytes)) {
            std::memset(bytes.out_ptr(), 0, bytes.remaining());
            image->UnlockImageBytes();
        }
    }
    return desktop;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RdpReader in(data, size);
    const uint8_t settings = in.in_uint8();
    if (!in.ok()) return 0;
    const unsigned width = (settings & 1) ? 1920 : 1024;
    const unsigned height = (settings & 1) ? 1080 : 768;
    static const unsigned kDepths[4] = {16, 24, 32, 8};
    const unsigned depth = kDepths[(settings >> 2) & 3];

    SinkSocket socket;
    RDP::CRdpConnecter connecter(socket);
    connecter.setErrorInfo(0);
    RDPTest::CCountingRdpGraphics* desktop = Desktop(settings & 1);
    if (!desktop) return 0;
    RDPTest::CCountingRdpGraphics& surface = *desktop;
    connecter.setUserGraphics(&surface);
    RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.setDesktopWidth(width);
    advanced.setDesktopHeight(height);
    RDP::CRdpSessionSettings& session = *connecter.getRdpSessionSettings();
    session.setServerSupportedCodec(RDP::BitmapCodecs::RemoteFX);
    if (settings & 2) session.setServerCapabilityEx(RDP::ServerCapExFrameAcknowledge);
    if (depth == 8) session.setServerCapability(RDP::ServerCapColorIndex);
    session.colorDepth = depth;
    {
        RDP::CRdpGraphics graphics(&connecter);
        graphics.UpdateSettings();
        const RDP::CDrawingBudget& budget = graphics.getDrawingBudget();
        uint64_t charged = 0;  // by the updates before this one
        surface.onCount = [&] {
            if (charged + budget.getWork() > kInputWork) graphics.StopDrawing();
        };
        if (settings & 0x10) graphics.HoldDrawing();
        for (unsigned n = 0; n < kMaxRecords && in.has(3); ++n) {
            const uint8_t tag = in.in_uint8();
            if ((tag & 0x40) && graphics.isDrawingHeld()) graphics.ResumeDrawing();
            size_t length = (tag & 0x80) ? in.in_uint32_le() : in.in_uint16_le();
            if (!in.ok()) break;
            if (length > in.remaining()) length = in.remaining();
            RdpReader record;
            in.in_sub(record, length);
            RDP::Utils::CRdpEventMsg msg;
            msg.id = RDP::Utils::EventMsgId::MsgFastPathUpdate;
            RDP::Utils::CUnpooledBuffer* buffer = nullptr;
            switch (tag & 3) {
                case 0:
                    msg.param2 = kFastPathSurfaceCommands;
                    buffer = WrapRemoteFx(record, width, height);
                    break;
                case 1:
                case 2:
                    msg.param2 = (tag & 3) == 1 ? kFastPathOrders : (tag >> 2) & 15;
                    buffer = RDP::Utils::CUnpooledBuffer::Create(static_cast<unsigned>(length));
                    if (buffer && length) std::memcpy(buffer->data.out_ptr(), record.p, length);
                    break;
                default:
                    msg.id = RDP::Utils::EventMsgId::MsgClearOrdersHistory;
                    break;
            }
            if (msg.id != RDP::Utils::EventMsgId::MsgClearOrdersHistory && !buffer) break;
            const size_t bytes = buffer ? buffer->data.remaining() : 0;
            msg.buffer = buffer;
            surface.work = 0;
            const bool held = graphics.isDrawingHeld();
            const int goesOn = graphics.PushEvent(msg);
            if (surface.work > budget.getWork() || surface.work > surface.LimitFor(bytes)) __builtin_trap();
            if (held && surface.work) __builtin_trap();
            charged += budget.getWork();
            // Held updates charge work that draws nothing (caches, glyph fragments): it counts too.
            if (charged > kInputWork) graphics.StopDrawing();
            if (!goesOn) break;
        }
    }
    surface.onCount = nullptr;
    connecter.setUserGraphics(nullptr);
    surface.getCacheManager()->ResetCaches();
    surface.SetMousePointer(nullptr);
    return 0;
}
