#include "Graphics/CRdpGraphics.h"

#include "Codecs/CRfxStreamDecoder.h"
#include "Graphics/CRfxGraphicsSurface.h"
#include "Graphics/ICacheManager.h"
#include "Graphics/IRdpGraphics.h"
#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/RdpPacket/CClientPersistentKeyList.h"
#include "Utils/CEventLoop.h"
#include "Utils/IPoolableRdpBuffer.h"
#include "Utils/ErrorInfo.h"

namespace RDP {

CRdpGraphics::CRdpGraphics(CRdpConnecter* connecter)
    : m_connecter(connecter), m_user(new CUserGraphics(connecter, &m_budget)), m_orders(*m_user) {
    AnnounceOrders();
}

void CRdpGraphics::AnnounceOrders() {
    // Without a capability record nothing was announced, so no order is taken.
    const ClientCapabilities* caps = m_connecter ? m_connecter->getClientCapabilities() : nullptr;
    m_orders.setOrderSupport(caps ? OrderSupport::Announced(*caps) : OrderSupport());
}

CRdpGraphics::~CRdpGraphics() {
    if (m_colorTable) {
        // The surface may still hold the table: take it back before it goes.
        if (Surface()) m_user->SelectColorTable(nullptr);
        m_colorTable.reset();
    }
}

IRdpGraphics* CRdpGraphics::Surface() const { return m_connecter ? m_connecter->getUserGraphics() : nullptr; }

void CRdpGraphics::NoteBitmapSeen(CRdpConnecter& connecter, const CRdpImage& image) {
    if (image.bpp) connecter.noteColorDepth(image.bpp);
    if (image.codecId == CRdpImage::kCodecNSCodec) connecter.addCodec(CodecSeen::NSCodec);
    else connecter.addCodec(image.bpp == 32 ? CodecSeen::Classic32 : CodecSeen::Classic);
}

uint64_t CRdpGraphics::DesktopPixels() const {
    const CRdpAdvancedSettings& advanced = m_connecter->getRdpSettings().getRdpAdvancedSettings();
    return uint64_t{advanced.getDesktopWidth()} * advanced.getDesktopHeight();
}

bool CRdpGraphics::OnEvent(Utils::CRdpEventMsg& msg) {
    int result = 1;
    if (msg.id == Utils::EventMsgId::MsgClearOrdersHistory) {
        m_orders.ClearOrdersHistory();
        return true;
    }
    if (!msg.buffer) return true;
    // The session is ending: its end does not wait for what is still queued.
    if (m_budget.isStopped()) return true;
    // A copy: the buffer's own cursor stays as the I/O channel set it.
    RdpBuffer data = msg.buffer->data;
    if (!Surface()) {
        RdpTrace::print(1, "Graphics update %u without a drawing surface: dropped", msg.id);
        return true;
    }
    // The update's bytes as they arrived here, after reassembly and decompression.
    m_budget.Begin(DesktopPixels(), data.remaining());
    m_user->BeginUpdate();
    switch (msg.id) {
        case Utils::EventMsgId::MsgSlowPathUpdate: result = ProcessSlowPathUpdatePdu(data); break;
        case Utils::EventMsgId::MsgPointerUpdate: result = ProcessPointerPdu(data); break;
        case Utils::EventMsgId::MsgFastPathUpdate:
            result = ProcessFastPathUpdatePdu(static_cast<uint8_t>(msg.param2 & 0xFF), data);
            break;
        default: break;
    }
    m_user->EndUpdate();
    m_budget.End();
    if (m_budget.isStopped()) return true;
    if (m_budget.isExceeded()) {
        RdpTrace::print(1, "Graphics update %u: drawing work past its budget of %llu", msg.id,
                        static_cast<unsigned long long>(m_budget.getLimit()));
        m_connecter->AbortConnection(ErrorInfo::DrawingBudgetExceeded, "graphics update: drawing work past its budget");
        return false;
    }
    if (result) return true;
    // An order decoder that recorded a more precise reason keeps it: the first error info wins.
    m_connecter->AbortConnection(ErrorInfo::ProcessingFailed, "graphics update");
    return false;
}

// ---- framing ----

int CRdpGraphics::ProcessSlowPathUpdatePdu(RdpReader& data) {
    if (!data.need(2)) return 0;
    const uint16_t updateType = data.in_uint16_le();
    RdpTrace::print(8, "Graphics update type: %u", updateType);
    switch (updateType) {
        case UpdateType::Orders: {
            if (!data.need(6)) return 0;
            data.in_skip(2);  // pad2OctetsA
            const uint16_t count = data.in_uint16_le();
            data.in_skip(2);  // pad2OctetsB
            return ProcessUpdateOrders(count, data);
        }
        case UpdateType::Bitmap: return ProcessUpdateBitmap(data);
        case UpdateType::Palette: return ProcessUpdatePalette(data);
        case UpdateType::Synchronize: return 1;
        default: RdpTrace::print(1, "Bad slow-path update type: %u", updateType); return 0;
    }
}

int CRdpGraphics::ProcessFastPathUpdatePdu(uint8_t updateCode, RdpReader& data) {
    IRdpGraphics* surface = Surface();
    switch (updateCode) {
        case FastPathUpdate::Orders: {
            if (!data.need(2)) return 0;
            const uint16_t count = data.in_uint16_le();
            return ProcessUpdateOrders(count, data);
        }
        case FastPathUpdate::Bitmap:
            // The update repeats the slow-path updateType in front of its data.
            return data.in_skip(2) ? ProcessUpdateBitmap(data) : 0;
        case FastPathUpdate::Palette: return data.in_skip(2) ? ProcessUpdatePalette(data) : 0;
        case FastPathUpdate::Synchronize: return 1;
        case FastPathUpdate::SurfaceCommands: return ProcessSurfaceCommands(data);
        case FastPathUpdate::PointerHidden: surface->HideMousePointer(); return 1;
        case FastPathUpdate::PointerDefault: surface->SetDefaultMousePointer(); return 1;
        case FastPathUpdate::PointerPosition: return ProcessPointerPosition(data);
        case FastPathUpdate::ColorPointer: return ProcessCachePointer(data, 24);
        case FastPathUpdate::CachedPointer: return ProcessCachedPointer(data);
        case FastPathUpdate::NewPointer: return ProcessNewPointer(data);
        case FastPathUpdate::LargePointer: return ProcessLargePointer(data);
        case 13:
        case 14: RdpTrace::print(3, "Ingnoring PDU Type: %d", updateCode); return 1;
        default:
            RdpTrace::print(1, "Bad UpdatePDU type: %d", updateCode);
            RdpTrace::hexdump(1, data.p, data.remaining());
            return 1;
    }
}

void CRdpGraphics::FlushUnlessInFrame() {
    if (!m_user->isInFrame()) Surface()->Flush();
}

int CRdpGraphics::ProcessUpdateOrders(unsigned count, RdpReader& data) {
    const OrderResult::xcode_enum result =
        m_orders.ProcessUpdateOrders(count, data, static_cast<unsigned>(data.remaining()));
    // What was drawn before a bad order is shown all the same.
    FlushUnlessInFrame();
    if (result == OrderResult::Ok) return 1;
    // The dispatcher tells a stopped drawing from a bad order by the budget.
    if (result == OrderResult::Stopped) return 0;
    RdpTrace::print(1, "Orders update: %s", OrderResult::Name(result));
    m_connecter->setErrorInfoEx(OrderResult::ErrorInfo(result), m_orders.getFailureReason());
    return 0;
}

// ---- bitmaps and palettes ----

int CRdpGraphics::ProcessUpdateBitmap(RdpReader& data) {
    if (!data.need(2)) return 0;
    const uint16_t count = data.in_uint16_le();
    // With the graphics pipeline announced, servers leave the compression header out.
    const CRdpSessionSettings* session = m_connecter->getRdpSessionSettings();
    const bool skipHeader = !session || !(session->getServerCapabilityFlags() & ServerCapGraphicsPipeline);
    int result = 1;
    for (unsigned i = 0; i < count; ++i) {
        tagTS_BITMAP_DATA bitmap;
        if (!UpdateRecords::ReadBitmapData(data, skipHeader, bitmap)) {
            result = 0;
            break;
        }
        NoteBitmapSeen(*m_connecter, bitmap.image);
        m_user->DrawImage(bitmap.destination, bitmap.image);
        if (m_budget.isUpdateStopped()) {
            result = 0;
            break;
        }
    }
    FlushUnlessInFrame();
    return result;
}

int CRdpGraphics::ProcessUpdatePalette(RdpReader& data) {
    CRdpPaletteEntry entries[UpdateRecords::kPaletteEntries];
    if (!UpdateRecords::ReadPalette(data, entries)) return 0;
    // The entries are the wire's three-byte records, which is what the execution layer copies.
    RdpReader wire(entries, sizeof entries);
    m_user->setColorTable(&wire, UpdateRecords::kPaletteEntries);
    // The new table is selected before the old one goes, so the surface never holds a disposed one.
    NativeObjectPtr<INativeObject> table(Surface()->CreateColorTable(entries, UpdateRecords::kPaletteEntries));
    if (!table) {
        RdpTrace::print(1, "Palette update: no colour table made; the previous one stays");
        return 1;
    }
    m_user->SelectColorTable(table.get());
    m_colorTable = std::move(table);
    return 1;
}

// ---- settings and finalisation ----

void CRdpGraphics::UpdateSettings() {
    const CRdpSessionSettings* session = m_connecter->getRdpSessionSettings();
    if (!session) return;
    m_colorDepth = session->colorDepth.load();
    m_paletteMode = ((session->getServerCapabilityFlags() & ServerCapColorIndex) && m_colorDepth <= 8) ? 1 : 0;
    m_user->UpdateSettings(m_colorDepth, m_paletteMode);
    m_orders.setColorDepth(m_colorDepth);
    // The record is what the Confirm Active about to go out carries.
    AnnounceOrders();
    m_frameAcknowledge = (session->getServerCapabilityExtraFlags() & ServerCapExFrameAcknowledge) ? 1 : 0;
    if (!m_rfx && session->isServerSupportedCodec(BitmapCodecs::RemoteFX)) {
        m_rfxSurface.reset(new CRfxGraphicsSurface(m_connecter, &m_budget));
        m_rfx.reset(new Codecs::CRfxStreamDecoder(*m_rfxSurface));
    }
}

int CRdpGraphics::ResizePrimarySurface(unsigned width, unsigned height) {
    CRdpAdvancedSettings& advanced = m_connecter->getRdpSettings().getRdpAdvancedSettings();
    if (width == advanced.getDesktopWidth() && height == advanced.getDesktopHeight()) return 1;
    IRdpGraphics* surface = Surface();
    if (!surface || !surface->ResizeSurface(0, width, height)) {
        RdpTrace::print(1, "Primary surface: %ux%u refused", width, height);
        m_connecter->setErrorInfoEx(ErrorInfo::ResizeRefused, "Font Map: desktop size");
        return 0;
    }
    advanced.setDesktopWidth(width);
    advanced.setDesktopHeight(height);
    return 1;
}

int CRdpGraphics::SendPersistentKeyList() {
    if (!m_pendingKeys) return 1;
    IRdpGraphics* surface = Surface();
    ICacheManager* caches = surface ? surface->getCacheManager() : nullptr;
    if (!surface || !surface->GetPersistentCacheManager() || !caches) {
        RdpTrace::print(1, "Persistent key list: no persistent cache store");
        m_connecter->setErrorInfo(ErrorInfo::NoPersistentStore, "Persistent Key List");
        return 0;
    }
    const tagBitmapCache* cache = caches->getBitmapCache(2);
    // Never announce more keys than the cache holds entries for.
    const unsigned total = m_pendingKeys < cache->count ? m_pendingKeys : cache->count;
    for (unsigned first = 0; first < total; first += kMaxKeysPerPdu) {
        const unsigned count = total - first < kMaxKeysPerPdu ? total - first : kMaxKeysPerPdu;
        unsigned char flags = 0;
        if (first == 0) flags |= RdpPacket::CClientPersistentKeyList::kFirst;
        if (first + count == total) flags |= RdpPacket::CClientPersistentKeyList::kLast;
        RdpPacket::CClientPersistentKeyList pdu(m_connecter, cache->entries.get(), static_cast<unsigned short>(total),
                                                static_cast<unsigned short>(first),
                                                static_cast<unsigned short>(count), flags);
        if (!pdu.Send(m_connecter, 0)) {
            RdpTrace::print(1, "Persistent key list: PDU at %u not sent", first);
            return 0;
        }
    }
    m_pendingKeys = 0;
    m_user->setKeyListSent();
    return 1;
}

void CRdpGraphics::StopDrawing() {
    m_budget.Stop();
    if (IRdpGraphics* surface = Surface()) surface->SetDrawingStopped(true);
}

void CRdpGraphics::HoldDrawing() {
    m_budget.Hold();
    if (IRdpGraphics* surface = Surface()) surface->SetDrawingStopped(true);
}

void CRdpGraphics::ResumeDrawing() {
    const bool held = m_budget.isHeld();
    m_budget.Resume();
    if (IRdpGraphics* surface = Surface()) surface->SetDrawingStopped(false);
    // A close marks the transport before it stops the drawing: seen here, it stops it again.
    if (m_connecter->isTransportClosedByEngine()) {
        StopDrawing();
        return;
    }
    if (!held) return;
    const CRdpAdvancedSettings& advanced = m_connecter->getRdpSettings().getRdpAdvancedSettings();
    m_connecter->RefreshDisplayArea(CRdpRect(0, 0, advanced.getDesktopWidth(), advanced.getDesktopHeight()));
}

void CRdpGraphics::ResetState() {
    // The graphics thread may still be working through the last connection's updates: let it
    // finish before the history and flags it uses are reset under it.
    if (Utils::CEventLoop* loop = getEventLoop()) loop->WaitUntilAllEventsProcessed();
    m_orders.ClearOrdersHistory();
    m_budget.Restart();
    if (IRdpGraphics* surface = Surface()) surface->SetDrawingStopped(false);
    m_pendingKeys = 0;
    m_user->ResetPersistentCacheFlags();
    // A new server caches its own glyphs; none of the last one's may show through an unset index.
    m_user->ClearGlyphCache();
}

}  // namespace RDP
