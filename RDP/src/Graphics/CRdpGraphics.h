#pragma once
// CRdpGraphics: the consumer of everything the server draws. The I/O channel queues slow-path
// updates, pointer updates and reassembled fast-path updates to it as "gfx_loop" messages; it reads
// their framing and hands the content to the order decoder, the execution layer and the surface.
// Any update that does not hold what its framing announces ends the connection with
// ErrorInfo::ProcessingFailed.
//
// Every update is drawn within a budget (CDrawingBudget): past it the update stops and the
// connection ends with ErrorInfo::DrawingBudgetExceeded, as what the rest of the update held (order
// history, caches, frame markers) would be missing from every later picture. StopDrawing, at the
// session's end, stops the update in progress at its next charge and drops what is still queued; the
// I/O channel then queues nothing more. HoldDrawing, at the client's disconnect request, stops the
// drawing the same way but not the updates: they go on keeping what later ones draw from (order
// history, caches, palette, pointers, the RemoteFX stream's state) until the server answers, so that
// a platform that stays in the session through a denial draws on what the server sent meanwhile.
//
// Threads: OnEvent on "gfx_loop" (or inline on the receive thread while no loop is registered);
// UpdateSettings, SendPersistentKeyList and setPendingKeys on the receive thread while the loops are
// paused and drained; ResizePrimarySurface on the receive thread; ResetState before an attempt (it
// drains the loop first). The display statistics live in the connecter as atomics.
#include <cstdint>
#include <memory>

#include "Graphics/CDrawingBudget.h"
#include "Graphics/CRdpOrderDecoder.h"
#include "Graphics/CUserGraphics.h"
#include "Graphics/INativeObject.h"
#include "Graphics/UpdateRecords.h"
#include "Utils/IEventLoopHandler.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

class CRdpConnecter;
class CObjectCache;
class IRdpGraphics;

class CRfxGraphicsSurface;
namespace Codecs {
class CRfxStreamDecoder;
}

class CRdpGraphics : public Utils::IEventLoopHandler {
public:
    // Slow-path updateType values.
    struct UpdateType {
        enum xcode_enum : uint16_t { Orders = 0, Bitmap = 1, Palette = 2, Synchronize = 3 };
    };
    // Fast-path updateCode values.
    struct FastPathUpdate {
        enum xcode_enum : uint8_t {
            Orders = 0,
            Bitmap = 1,
            Palette = 2,
            Synchronize = 3,
            SurfaceCommands = 4,
            PointerHidden = 5,
            PointerDefault = 6,
            PointerPosition = 8,
            ColorPointer = 9,
            CachedPointer = 10,
            NewPointer = 11,
            LargePointer = 12,
        };
    };
    // Slow-path pointer messageType values.
    struct PointerMessage {
        enum xcode_enum : uint16_t { System = 1, Position = 3, Color = 6, Cached = 7, New = 8 };
    };
    // Surface command cmdType values; EndOfUpdate ends the frame and the rest of the update.
    struct SurfaceCommand {
        enum xcode_enum : uint16_t { SetSurfaceBits = 1, FrameMarker = 4, StreamSurfaceBits = 6, EndOfUpdate = 0x80 };
    };
    // Codec bits of the display statistics.
    struct CodecSeen {
        enum xcode_enum : unsigned { Classic = 1, Classic32 = 2, NSCodec = 4, RemoteFX = 8 };
    };
    // A bitmap update or cached bitmap in the display statistics: its depth and its codec.
    static void NoteBitmapSeen(CRdpConnecter& connecter, const CRdpImage& image);

    static const uint32_t kSystemPointerNull = 0;
    static const uint32_t kSystemPointerDefault = 0x7F00;
    // Pointer shapes beyond this are not shown (the client announces no larger ones).
    static const uint16_t kMaxPointerSize = 96;
    static const unsigned kMaxKeysPerPdu = 169;

    explicit CRdpGraphics(CRdpConnecter* connecter);
    ~CRdpGraphics() override;
    CRdpGraphics(const CRdpGraphics&) = delete;
    CRdpGraphics& operator=(const CRdpGraphics&) = delete;

    // False when the update was malformed: the connection is aborted (ProcessingFailed unless an earlier,
    // more precise error info was recorded) and the loop ends.
    bool OnEvent(Utils::CRdpEventMsg& msg) override;

    // After every capability exchange: colour depth, palette mode, frame acknowledgement, codecs, and
    // the drawing orders the client's capability record announces (the only ones then taken).
    void UpdateSettings();
    // On the Font Map PDU. 0 when the surface refused the size (error info 0x20006 recorded).
    int ResizePrimarySurface(unsigned width, unsigned height);
    // During finalisation: the persistent bitmap keys, at most 169 per PDU. 0 on failure.
    int SendPersistentKeyList();
    // Number of persistent keys loaded for this connection and still to be sent.
    void setPendingKeys(uint16_t count) { m_pendingKeys = count; }
    uint16_t getPendingKeys() const { return m_pendingKeys; }
    // At every connection attempt; waits for the graphics loop to finish what it holds first.
    void ResetState();
    // The session is ending: the update being drawn stops at its next charge (or, waiting for the
    // platform's lock on its pixels, at once) and what is queued is dropped unread, until ResetState.
    // Any thread.
    void StopDrawing();
    // The client asked to end the session: nothing is drawn from the next charge on (a wait for the
    // platform's lock gives up at once), while this update and the ones after it keep the state later
    // updates draw from, until ResumeDrawing or StopDrawing. Any thread.
    void HoldDrawing();
    // The client's disconnect was denied and the platform stays in the session: drawing goes on from
    // the state the held updates kept, unless the engine has closed the transport meanwhile, and the
    // server is asked to draw the desktop again (what it drew while held never reached the surface).
    // Any thread.
    void ResumeDrawing();
    bool isDrawingStopped() const { return m_budget.isStopped(); }
    bool isDrawingHeld() const { return m_budget.isHeld(); }
    // The largest share of its drawing budget any update of this connection attempt used, in
    // millionths (above CDrawingBudget::kShareUnit: an update that passed it). Any thread.
    uint32_t getPeakDrawingShare() const { return m_budget.getPeakShare(); }
    // The budget of the update being drawn (or the last one): what it charged, its limit. Graphics thread.
    const CDrawingBudget& getDrawingBudget() const { return m_budget; }

    // ---- one update each: 1 handled, 0 malformed; each reads from the cursor and advances it ----
    int ProcessSlowPathUpdatePdu(RdpReader& data);
    int ProcessFastPathUpdatePdu(uint8_t updateCode, RdpReader& data);
    int ProcessPointerPdu(RdpReader& data);

    CUserGraphics& getExecutionLayer() { return *m_user; }
    bool hasRfxDecoder() const { return m_rfx != nullptr; }

private:
    IRdpGraphics* Surface() const;
    CObjectCache* PointerCache() const;
    // Hands the order decoder what the client's capability record announces.
    void AnnounceOrders();

    int ProcessUpdateOrders(unsigned count, RdpReader& data);
    int ProcessUpdateBitmap(RdpReader& data);
    int ProcessUpdatePalette(RdpReader& data);
    int ProcessPointerPosition(RdpReader& data);
    int ProcessCachedPointer(RdpReader& data);
    int ProcessNewPointer(RdpReader& data);
    int ProcessCachePointer(RdpReader& data, uint16_t xorBpp);
    int ProcessLargePointer(RdpReader& data);
    void ShowPointerShape(tagTS_POINTERATTRIBUTE& pointer);
    void ShowCachedPointer(uint16_t cacheIndex);
    int ProcessSurfaceCommands(RdpReader& data);
    int ProcessSurfaceBits(RdpReader& data);
    int ProcessSurfaceFrameMarker(RdpReader& data);
    // One Frame Acknowledge for the newest frame the update ended, which acknowledges every frame
    // before it too: what the server makes the client send follows its updates, not its markers.
    void AcknowledgeFrames();
    void FlushUnlessInFrame();
    // The desktop's pixels as the settings know them.
    uint64_t DesktopPixels() const;

    CRdpConnecter* m_connecter;
    CDrawingBudget m_budget;  // before the execution layer and the RemoteFX surface, which borrow it
    NativeObjectPtr<INativeObject> m_colorTable;  // from the last Palette update
    int m_paletteMode = 0;
    uint32_t m_colorDepth = 16;
    int m_frameAcknowledge = 0;
    bool m_frameEnded = false;          // the update being drawn ended a frame to acknowledge
    uint32_t m_frameToAcknowledge = 0;  // the newest such frame; graphics thread only
    uint16_t m_pendingKeys = 0;
    std::unique_ptr<CUserGraphics> m_user;
    std::unique_ptr<CRfxGraphicsSurface> m_rfxSurface;
    std::unique_ptr<Codecs::CRfxStreamDecoder> m_rfx;  // made once, when the server offers RemoteFX
    CRdpOrderDecoder m_orders;
};

}  // namespace RDP
