// CRdpIOChannel: share control dispatch, the activation on Demand Active, Deactivate All and the
// share data PDUs.
#include "Session/CRdpIOChannel.h"

#include <cstring>

#include "Graphics/CRdpGraphics.h"
#include "Graphics/IPersistentCacheManager.h"
#include "Graphics/IRdpGraphics.h"
#include "PAL/RdpPlatformHelpers.h"
#include "PAL/RdpTrace.h"
#include "Session/Bulk/CRdpBulkDataDecompressor.h"
#include "Session/CChannelManager.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpImplSettings.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Capabilities/CapabilityNegotiation.h"
#include "Session/RdpPacket/ClientConfirmActive.h"
#include "Session/RdpPacket/MCSDomainPDUs.h"
#include "Session/RdpPacket/SessionControlPDUs.h"
#include "Session/Capabilities/SurfaceCapabilitiesQuery.h"
#include "Utils/CEventLoop.h"
#include "Utils/CEventLoopManager.h"
#include "Utils/CFastPathFragmentsBufferPool.h"
#include "Utils/IPoolableRdpBuffer.h"

namespace RDP {

namespace {

const unsigned kMonitorDefLength = 20;
const unsigned kMemBltOrderIndex = 3;

// Keys of the persistent bitmap cache go out only with the revision 2 cache set, once per
// connection: the first capability exchange loads them from the platform's store.
void LoadPersistentKeys(CRdpConnecter& connecter, CRdpGraphics& graphics, const SurfaceCapabilities& surface) {
    const CRdpSessionSettings* session = connecter.getRdpSessionSettings();
    const CRdpImplSettings* impl = connecter.getRdpImplSettings();
    IRdpGraphics* user = connecter.getUserGraphics();
    if (!session || !impl || !user || session->getBitmapCacheVersion() != 1 ||
        !surface.words[SurfaceCapabilities::CachedBitmaps] || !impl->orderSupport[kMemBltOrderIndex])
        return;
    CUserGraphics& execution = graphics.getExecutionLayer();
    if (execution.isKeyListSent() || !user->GetPersistentCacheManager()) {
        graphics.setPendingKeys(0);
        return;
    }
    CPersistentCacheNameParams params;
    params.colorDepth = static_cast<uint16_t>(session->colorDepth.load());
    params.serverName = connecter.getRdpSettings().getServer();
    const int loaded = execution.LoadPersistentCache(params);
    // The key list counts its keys in 16 bits.
    graphics.setPendingKeys(static_cast<uint16_t>(loaded > 0xFFFF ? 0xFFFF : loaded));
}

const char* ControlActionName(uint16_t action) {
    switch (action) {
        case 2: return "Granted Control";
        case 3: return "Detach";
        case 4: return "Cooperate";
        default: return "Unknown";
    }
}

}  // namespace

CRdpIOChannel::CRdpIOChannel(CRdpConnecter* connecter)
    : CVChannel(connecter),
      m_decompressor(connecter ? connecter->getBulkDecompressor() : nullptr),
      m_pool(kPoolBudget) {}

CRdpIOChannel::~CRdpIOChannel() { DeallocBuffers(); }

void CRdpIOChannel::DeallocBuffers() {
    m_fragments.reset();
    m_reassembling = false;
    m_pool.DeallocBuffers();
}

void CRdpIOChannel::ResetState() {
    CVChannel::ResetState();
    m_reassembling = false;
    if (m_fragments) m_fragments->DiscardCurrentSection();
}

int CRdpIOChannel::Send(const RdpReader*, unsigned) { return 0; }

// Compressed data is the server's answer to the client's offer: without the offer, a few bytes that
// expand to 64 KB each would only amplify what the server sends.
bool CRdpIOChannel::CompressionAllowed(uint8_t flags) const {
    if (!(flags & CRdpBulkDataDecompressor::Flags::Compressed)) return true;
    CRdpConnecter* connecter = pRdp();
    return connecter && connecter->getRdpSettings().getRdpAdvancedSettings().isCompressionEnabled();
}

// Without the offer the history flags mean nothing, and must not reset the shared history.
uint8_t CRdpIOChannel::CompressionFlags(uint8_t flags) const {
    CRdpConnecter* connecter = pRdp();
    return connecter && connecter->getRdpSettings().getRdpAdvancedSettings().isCompressionEnabled() ? flags : 0;
}

int CRdpIOChannel::Malformed(const char* what) {
    RdpTrace::print(1, "Malformed %s\n", what);
    if (CRdpConnecter* connecter = pRdp()) connecter->setErrorInfoEx(ErrorInfo::MalformedPdu, what);
    return 0;
}

int CRdpIOChannel::OnData(RdpReader* data, unsigned length) {
    if (!data || !data->has(length)) return Malformed("share PDU: shorter than announced");
    RdpReader cursor(data->p, length);
    int result = 1;
    while (!cursor.empty() && result) {
        RdpReader pdu = cursor;
        if (!ReadShareControlHeader(pdu, m_header)) return Malformed("share control header");
        cursor.p = m_header.isFlowPdu() ? pdu.p : pdu.end;
        if (m_header.isFlowPdu()) continue;
        switch (m_header.type()) {
            case SharePduType::DemandActive:
                // The session id must end the data: nothing may follow a Demand Active.
                if (!cursor.empty()) return Malformed("Demand Active: bytes after it");
                return ProcessDemandActive(pdu);
            case SharePduType::DeactivateAll:
                return ProcessDeactivateAll();
            case SharePduType::Data:
                result = ProcessDataPdu(&pdu, static_cast<unsigned>(pdu.remaining()));
                break;
            case SharePduType::ServerRedirect:
                if (!pdu.in_skip(2)) return Malformed("Server Redirection: no pad");
                result = ProcessRedirectionData(pRdp(), &pdu, static_cast<unsigned>(pdu.remaining()));
                break;
            default:
                RdpTrace::print(6, "Skipping share PDU of type %u\n", m_header.type());
                break;
        }
    }
    return result;
}

int CRdpIOChannel::ProcessDemandActive(RdpReader& pdu) {
    CRdpConnecter* connecter = pRdp();
    // The server sent the client on: no session is activated again on this connection, whose writes
    // stopped (it would be active with none of its input, nor the user's disconnect, going out). The
    // redirection is followed now, as at the server's close.
    if (connecter->getStatus() == CRdpConnecter::Status::Redirected) {
        RdpTrace::print(1, "Demand Active after a Server Redirection PDU: the redirection is followed\n");
        return 0;
    }
    Utils::CEventLoopManager* loops = connecter->getEventLoopManager();
    // Nothing a worker does may overlap the reconfiguration: every queued message is handled first.
    loops->PauseAll();
    loops->WaitUntilAllEventsProcessed();
    connecter->setStatus(CRdpConnecter::Status::ConnectionConfirmed);

    DemandActivePdu demand;
    if (!ReadDemandActive(pdu, demand)) return Malformed("Demand Active");
    connecter->setShareId(demand.shareId);
    ProcessServerCapabilities(demand.numberCapabilities, &demand.capabilitySets,
                              static_cast<unsigned>(demand.capabilitySets.remaining()));
    UpdateClientCapabilities();
    CRdpGraphics* graphics = connecter->getGraphics();
    if (graphics) graphics->UpdateSettings();

    RdpPacket::ClientConfirmActive(connecter).Send(connecter, 0);
    RdpPacket::ClientSynchronize(connecter).Send(connecter, 0);
    RdpPacket::ClientControlCooperate(connecter).Send(connecter, 0);
    RdpPacket::ClientControlRequest(connecter).Send(connecter, 0);
    if (graphics) graphics->SendPersistentKeyList();
    RdpPacket::ClientFontList(connecter).Send(connecter, 0);
    loops->ResumeAll();
    return 1;
}

int CRdpIOChannel::ProcessDeactivateAll() {
    CRdpConnecter* connecter = pRdp();
    if (!connecter->SettleQueuedWork("Deactivate All PDU")) return 0;
    if (connecter->getStatus() != CRdpConnecter::Status::Redirected)
        connecter->setStatus(CRdpConnecter::Status::Deactivated);
    connecter->setInitialized(0);
    const int result = Push(nullptr, Utils::EventMsgId::MsgClearOrdersHistory, 0);
    // Drained, not left paused: until the next Demand Active pauses them again, channel data may
    // still arrive for a loop, and a push to a paused loop would hold this thread for good.
    Utils::CEventLoopManager* loops = connecter->getEventLoopManager();
    loops->PauseAll();
    loops->WaitUntilAllEventsProcessed();
    loops->ResumeAll();
    return result;
}

int CRdpIOChannel::ProcessServerCapabilities(unsigned short count, RdpReader* sets, unsigned length) {
    m_serverCaps = ServerCapabilityRecord();
    if (!sets) return 0;
    RdpReader cursor = *sets;
    ReadServerCapabilities(count, cursor, length, m_serverCaps);
    ApplyServerCapabilities(m_serverCaps, *pRdp());
    return 0;
}

void CRdpIOChannel::UpdateClientCapabilities() {
    CRdpConnecter* connecter = pRdp();
    SurfaceCapabilities surface = QuerySurfaceCapabilities(connecter->getUserGraphics(), m_serverCaps);
    if (CRdpGraphics* graphics = connecter->getGraphics()) {
        LoadPersistentKeys(*connecter, *graphics, surface);
        surface.persistentKeyCount = graphics->getPendingKeys();
    }
    ::RDP::UpdateClientCapabilities(*connecter, surface);

    // The loops are drained: no section of the ring is outstanding.
    m_reassembling = false;
    if (!m_fragments) return;
    // A ring of another limit is dropped: a smaller limit must not keep a larger ring's reservation.
    const unsigned wanted = connecter->getRdpSessionSettings()->getFastUpdateMaxRequestSize();
    if (m_fragments->getRingSize() != CFastPathFragmentsBufferPool::RingSizeFor(wanted)) {
        m_fragments.reset();
    } else {
        m_fragments->DiscardCurrentSection();
        m_fragments->ResetPool();
    }
}

int CRdpIOChannel::ProcessDataPdu(RdpReader* pdu, unsigned length) {
    if (!pdu || !pdu->has(length)) return Malformed("share data PDU: shorter than announced");
    RdpReader cursor(pdu->p, length);
    ShareDataHeader header;
    if (!ReadShareDataHeader(cursor, header)) return Malformed("share data header");
    RdpTrace::print(9, "Share data PDU type %u, stream %u\n", header.pduType2, header.streamId);

    // The compressed length counts both share headers and must stay within the PDU.
    if (header.compressedType & CRdpBulkDataDecompressor::Flags::Compressed) {
        const unsigned headers = ShareDataHeader::kHeadersLength;
        if (header.compressedLength < headers || header.compressedLength - headers > cursor.remaining())
            return Malformed("share data PDU: compressed length");
        cursor.end = cursor.p + (header.compressedLength - headers);
    }
    RdpReader body = cursor;
    if (!m_decompressor) return Malformed("share data PDU: no decompressor");
    if (!CompressionAllowed(header.compressedType)) return Malformed("share data PDU: compressed, never negotiated");
    switch (m_decompressor->Decompress(CompressionFlags(header.compressedType), cursor)) {
        case CRdpBulkDataDecompressor::Result::Failed:
            RdpTrace::print(1, "Failed to decompress slow path packet\n");
            return Malformed("compressed share data PDU");
        case CRdpBulkDataDecompressor::Result::Decompressed:
            // Valid until the next Decompress, which this PDU does not reach.
            body = RdpReader(m_decompressor->getOutput(), m_decompressor->getOutputSize());
            break;
        default:
            break;
    }

    CRdpConnecter* connecter = pRdp();
    switch (header.pduType2) {
        case SharePduType2::Update:
            if (!body.has(2)) return Malformed("Update PDU");
            return QueueToGraphics(body, Utils::EventMsgId::MsgSlowPathUpdate, 0);
        case SharePduType2::Pointer:
            if (!body.has(2)) return Malformed("Pointer PDU");
            return QueueToGraphics(body, Utils::EventMsgId::MsgPointerUpdate, 0);
        case SharePduType2::Control: {
            const uint16_t action = body.in_uint16_le();
            body.in_skip(2 + 4);  // grantId, controlId
            if (!body.ok()) return Malformed("Control PDU");
            RdpTrace::print(6, "Server Control - %s\n", ControlActionName(action));
            return 1;
        }
        case SharePduType2::Synchronize: {
            const uint16_t messageType = body.in_uint16_le();
            body.in_skip(2);  // targetUser
            if (!body.ok() || messageType != 1) return Malformed("Synchronize PDU");
            return 1;
        }
        case SharePduType2::PlaySound: {
            const uint32_t duration = body.in_uint32_le();
            const uint32_t frequency = body.in_uint32_le();
            if (!body.ok()) return Malformed("Play Sound PDU");
            RdpPlatformHelpers::PlayTone(duration, frequency);
            return 1;
        }
        case SharePduType2::ShutdownDenied:
            return ProcessShutdownDenied();
        case SharePduType2::SaveSessionInfo:
            return ProcessSaveSessionInfo(body);
        case SharePduType2::FontMap: {
            body.in_skip(6);  // numberEntries, totalNumEntries, mapFlags
            body.in_uint16_le();  // entrySize
            if (!body.ok()) return Malformed("Font Map PDU");
            connecter->setInitialized(1);
            CRdpGraphics* graphics = connecter->getGraphics();
            return graphics ? graphics->ResizePrimarySurface(connecter->getDesktopWidth(), connecter->getDesktopHeight())
                            : 1;
        }
        case SharePduType2::SetKeyboardIndicators:
            return 1;
        case SharePduType2::SetErrorInfo: {
            const uint32_t errorInfo = body.in_uint32_le();
            if (!body.ok()) return Malformed("Set Error Info PDU");
            RdpTrace::print(3, "Server error info 0x%08x\n", errorInfo);
            return connecter->setServerErrorInfo(errorInfo) ? 1 : 0;
        }
        case SharePduType2::StatusInfo: {
            const uint32_t status = body.in_uint32_le();
            if (!body.ok()) return Malformed("Status Info PDU");
            connecter->setServerStatusInfo(status);
            return 1;
        }
        case SharePduType2::MonitorLayout: {
            const uint32_t count = body.in_uint32_le();
            if (!body.ok() || count > body.remaining() / kMonitorDefLength) return Malformed("Monitor Layout PDU");
            return 1;
        }
        default:
            // Newer servers send data PDUs this client has no use for.
            RdpTrace::print(6, "Ignoring share data PDU type %u\n", header.pduType2);
            return 1;
    }
}

int CRdpIOChannel::ProcessShutdownDenied() {
    CRdpConnecter* connecter = pRdp();
    IRdpGraphics* surface = connecter->getUserGraphics();
    if (!surface || surface->OnShutdown() != 1) {
        // The platform stays in the session: the request is answered. Once none is left unanswered,
        // the drawing and the waits for room it held go on.
        if (!connecter->NoteDisconnectDenied()) return 1;
        CRdpGraphics* graphics = connecter->getGraphics();
        CChannelManager* channels = connecter->getChannelManager();
        if (graphics) graphics->ResumeDrawing();
        if (channels) channels->ResumeWaitingForRoom();
        // A request made meanwhile was noted before it held them: seen here, it holds them again.
        if (connecter->isDisconnectRequested()) {
            if (graphics) graphics->HoldDrawing();
            if (channels) channels->StopWaitingForRoom();
        }
        return 1;
    }
    RdpPacket::MCSDisconnectProviderUltimatum().Send(connecter, 0);
    // A denial the client never asked for is the server ending the session.
    connecter->EndByServer();
    return 0;
}

int CRdpIOChannel::ProcessSaveSessionInfo(RdpReader& pdu) {
    SaveSessionInfo info;
    if (!ReadSaveSessionInfo(pdu, info)) return Malformed("Save Session Info PDU");
    CRdpSessionSettings* session = pRdp()->getRdpSessionSettings();
    if (info.hasSessionId) session->setClientSessionId(info.sessionId);
    if (info.hasArc) session->setArc(info.arcRandomBits);
    if (info.hasLogonError)
        RdpTrace::print(3, "Logon error notification %u, data %u\n", info.errorNotificationType,
                        info.errorNotificationData);
    return 1;
}

int CRdpIOChannel::QueueToGraphics(const RdpReader& bytes, uint32_t id, uint32_t param2) {
    if (isDrawingStopped()) return 1;
    const unsigned size = static_cast<unsigned>(bytes.remaining());
    Utils::IPoolableRdpBuffer* buffer = m_pool.GetBuffer(size);
    if (!buffer || !buffer->data.p) {
        Utils::IPoolableRdpBuffer::Release(buffer);
        RdpTrace::print(1, "No buffer for an update of %u bytes\n", size);
        pRdp()->setErrorInfoEx(ErrorInfo::NoBuffer, "update: no pooled buffer");
        return 0;
    }
    if (size) std::memcpy(buffer->data.out_ptr(), bytes.p, size);
    return Push(buffer, id, param2);
}

int CRdpIOChannel::Push(Utils::IPoolableRdpBuffer* buffer, uint32_t id, uint32_t param2) {
    CRdpGraphics* graphics = pRdp()->getGraphics();
    // Once the session is ending nothing is queued: the receive thread goes on to its end. (A held
    // drawing still queues: the graphics loop keeps what the updates carry, drawing nothing.)
    if (!graphics || graphics->isDrawingStopped()) {
        Utils::IPoolableRdpBuffer::Release(buffer);
        return graphics ? 1 : 0;
    }
    Utils::CRdpEventMsg msg(buffer, 0, id, param2);
    return graphics->PushEvent(msg);
}

bool CRdpIOChannel::isDrawingStopped() const {
    const CRdpGraphics* graphics = pRdp()->getGraphics();
    return graphics && graphics->isDrawingStopped();
}

bool CRdpIOChannel::isGraphicsLoopGone() const {
    const CRdpGraphics* graphics = pRdp()->getGraphics();
    const Utils::CEventLoop* loop = graphics ? graphics->getEventLoop() : nullptr;
    return loop && !loop->isRunning();
}

}  // namespace RDP
