#include "Session/CRdpConnecter.h"

#include "Graphics/CRdpGraphics.h"
#include "Graphics/IRdpGraphics.h"
#include "PAL/RdpTrace.h"
#include "Session/CChannelManager.h"
#include "Session/CDisconnectAnswerWatch.h"
#include "Session/CInputManager.h"
#include "Session/Security/CLicensing.h"
#include "Session/CNetCharMonitor.h"
#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/Bulk/CRdpBulkDataDecompressor.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Settings/CRdpImplSettings.h"
#include "Session/CRdpPacketDataBuffer.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Security/CSecurityManager.h"
#include "Session/CVChannel.h"
#include "Session/IRdpSocket.h"
#include "Utils/CEventLoopManager.h"
#include "Utils/StreamPosition.h"

namespace RDP {

CRdpConnecter::CRdpConnecter() { init(); }

CRdpConnecter::CRdpConnecter(IRdpSocket& socket) : m_socket(&socket) { init(); }

// The bulk decompressor comes before the channel manager and the I/O channel, which share it; the
// I/O channel takes slot 0 of the channel table before any other channel registers.
void CRdpConnecter::init() {
    m_bulkDecompressor.reset(new CRdpBulkDataDecompressor());
    m_implSettings.reset(new CRdpImplSettings());
    m_sessionSettings.reset(new CRdpSessionSettings());
    m_outputBuffer.reset(new CRdpPacketDataBuffer(kOutputBufferSize));
    m_securityManager.reset(new CSecurityManager());
    m_securityManager->setErrorSink([this](unsigned code, const char* reason) { setErrorInfoEx(code, reason); });
    m_channelManager.reset(new CChannelManager(this));
    m_channelManager->setBulkDecompressor(m_bulkDecompressor.get());
    m_clientCapabilities.reset(new ClientCapabilities(this));
    m_graphics.reset(new CRdpGraphics(this));
    m_ioChannel.reset(new CRdpIOChannel(this));
    m_inputManager.reset(new CInputManager(this));
    m_netCharMonitor.reset(new CNetCharMonitor(this));
    m_status = Status::Idle;
    m_initialized = 0;
    m_securityHeaderFlag = 0;
    m_userGraphics = nullptr;
    m_shareId = 0;
    m_credSspErrorCode = 0;
    m_serverStatusInfo = 0;
    RegisterStaticChannel(*m_ioChannel);
    m_eventLoopManager.reset(new Utils::CEventLoopManager());
}

CRdpConnecter::~CRdpConnecter() {
    StopDisconnectAnswerWatch(false);
    // Loops first: no thread may still call into a part that goes next.
    m_eventLoopManager.reset();
    DeleteChannels();
    m_graphics.reset();
    m_ioChannel.reset();
    m_channelManager.reset();
    m_securityManager.reset();
    m_netCharMonitor.reset();
    m_bulkDecompressor.reset();
    m_clientCapabilities.reset();
    m_implSettings.reset();
    m_sessionSettings.reset();
    m_outputBuffer.reset();
    m_inputManager.reset();
}

ICacheManager* CRdpConnecter::getCacheManager() { return m_userGraphics ? m_userGraphics->getCacheManager() : nullptr; }

void CRdpConnecter::setInitialized(int flag) {
    m_initialized = flag;
    if (flag) {
        m_status = Status::Active;
        m_everActive = true;
        m_redirectsInARow = 0;
    }
    if (m_userGraphics) m_userGraphics->EnableUserInput(flag);
}

uint32_t CRdpConnecter::WriteTicket() const {
    const uint32_t connection = m_connection.load();
    return m_writesOpen.load() ? connection : 0;
}

uint32_t CRdpConnecter::ActiveWriteTicket() const {
    // Read before the flag: a number of the next connection means its reset cleared the flag first,
    // so a stale "active" never carries the next connection's number.
    const uint32_t ticket = WriteTicket();
    return isInitialized() ? ticket : 0;
}

bool CRdpConnecter::TakesWritesFor(uint32_t ticket) const {
    return m_writesOpen.load() && (ticket == kRunningConnection || ticket == m_connection.load());
}

void CRdpConnecter::StopWrites(const char* why) {
    // Writers ask under the socket mutex: none that takes it from now on writes. One already writing
    // writes on this connection, which the caller ends (or has ended) before letting it go.
    if (m_writesOpen.exchange(false)) RdpTrace::print(3, "No more writes on this connection: %s\n", why);
    // Input answers as before activation until the next session is active.
    if (isInitialized()) setInitialized(0);
}

void CRdpConnecter::StartWrites() {
    uint32_t next = m_connection.load() + 1;
    if (next == 0 || next == kRunningConnection) next = 1;
    m_connection = next;
    m_writesOpen = true;
}

void CRdpConnecter::setServerStatusInfo(unsigned code) {
    m_serverStatusInfo = code;
    if (m_userGraphics) m_userGraphics->SetServerStatusInfo(code);
}

void CRdpConnecter::noteColorDepth(unsigned bpp) {
    unsigned seen = m_colorDepth.load();
    while (bpp > seen && !m_colorDepth.compare_exchange_weak(seen, bpp)) {
    }
}

namespace {

void TraceErrorInfo(unsigned code, const char* reason) {
    if (code == 0) return;
    const char* name = ErrorInfoName(code);
    RdpTrace::print(1, "Error info 0x%08x (%s): %s\n", code, name ? name : ErrorInfoMeaning(code),
                    reason ? reason : "no reason given");
}

}  // namespace

uint32_t CRdpConnecter::StreamPositionNow() const {
    const uint32_t position = Utils::CurrentStreamPosition();
    return position != 0 ? position : m_streamPosition.load();
}

void CRdpConnecter::AdvanceStreamPosition() {
    uint32_t next = m_streamPosition.load() + 1;
    if (next == 0) next = 1;  // 0 is a thread's "none"
    m_streamPosition.store(next);
    Utils::SetCurrentStreamPosition(next);
}

bool CRdpConnecter::RecordEnd(CSessionEnd::Whose whose, unsigned code, const char* reason, CSessionEnd::Rule rule) {
    // A failure that this side's forced close caused is that close's end (its stage keeps the code).
    if (whose == CSessionEnd::Whose::Failure && m_forceClosed.load()) whose = CSessionEnd::Whose::ThisSide;
    if (m_end.Write({code, reason, StreamPositionNow(), whose}, rule)) {
        TraceErrorInfo(code, reason);
        return true;
    }
    const CSessionEnd::Record kept = m_end.Get();
    RdpTrace::print(3, "Not recorded: 0x%08x (%s) after 0x%08x (%s)\n", code, reason ? reason : "", kept.code,
                    kept.reason ? kept.reason : "");
    return false;
}

void CRdpConnecter::setErrorInfo(unsigned code, const char* reason) {
    using Whose = CSessionEnd::Whose;
    // 0 without a reason clears the record; with one, it is a clean end this side chose.
    const Whose whose = code != 0 ? Whose::Failure : reason ? Whose::ThisSide : Whose::Nobody;
    RecordEnd(whose, code, reason, CSessionEnd::Rule::Overwrite);
}

bool CRdpConnecter::setErrorInfoEx(unsigned code, const char* reason) {
    return RecordEnd(CSessionEnd::Whose::Failure, code, reason);
}

void CRdpConnecter::NoteCleanEnd(const char* reason, CSessionEnd::Whose whose) { RecordEnd(whose, 0, reason); }

bool CRdpConnecter::setServerErrorInfo(unsigned code) {
    if (isDisconnectRequested()) {
        RdpTrace::print(3, "Server error info 0x%08x after the client's disconnect request\n", code);
        return !m_transportClosed;
    }
    // 0 says nothing went wrong: nothing to record.
    if (code == 0) return !m_transportClosed;
    if (!SettleQueuedWork("Set Error Info PDU")) return false;
    RecordEnd(CSessionEnd::Whose::Server, code, "Set Error Info PDU");
    return true;
}

bool CRdpConnecter::NoteDisconnectDenied() {
    uint32_t pending = m_disconnectRequests.load();
    // A denial nobody asked for answers nothing.
    while (pending != 0 && !m_disconnectRequests.compare_exchange_weak(pending, pending - 1)) {
    }
    return m_disconnectRequests.load() == 0;
}

const char* CRdpConnecter::getErrorReason() const {
    const char* reason = m_end.Get().reason;
    return reason ? reason : "";
}

unsigned CRdpConnecter::getDisconnectReason() const {
    const unsigned reason = getErrorInfo();
    RdpTrace::print(0, "ErrorInfo: 0x%08x\n", reason);
    return reason;
}

unsigned CRdpConnecter::MapCredSSPErrorCodeToRDPErrorCode(unsigned ntstatus) {
    switch (ntstatus) {
        case 0xC000006F:
        case 0xC0000247:
            RdpTrace::print(6, "Invalid logon hours.\n");
            return ErrorInfo::NlaInvalidLogonHours;
        case 0xC0000071:
        case 0xC0000224:
            RdpTrace::print(6, "User must change password.\n");
            return ErrorInfo::NlaPasswordMustChange;
        case 0xC0000072:
            RdpTrace::print(6, "Account is disabled.\n");
            return ErrorInfo::NlaAccountDisabled;
        case 0xC0000155:
        case 0xC000015B:
            RdpTrace::print(6, "Logon not granted.\n");
            return ErrorInfo::NlaLogonNotGranted;
        case 0xC000018B:
        case 0xC000018C:
        case 0xC000018D:
        case 0xC0000190:
        case 0xC0000198:
        case 0xC0000199:
        case 0xC000019A:
        case 0xC000019B:
            RdpTrace::print(6, "No trusted auth/logon relationship between domains/workstations.\n");
            return ErrorInfo::NlaNoTrust;
        case 0xC0000234:
            RdpTrace::print(6, "Account is locked out.\n");
            return ErrorInfo::NlaAccountLockedOut;
        default:
            RdpTrace::print(6, "Unexpected NTSTATUS 0x%08X.\n", ntstatus);
            return ErrorInfo::NlaLogonFailed;
    }
}

void CRdpConnecter::AbortConnection(unsigned code, const char* reason) {
    if (code != kErrorInfoUnset) {
        // Closed by the platform's forced close: a loop whose answer failed on that close, or that
        // noticed anything after it, changes nothing. Any other end stands or yields by the record's
        // own rule (a failure before the server's end or answer in the stream replaces it).
        if (m_transportClosed && m_forceClosed) {
            RdpTrace::print(3, "0x%08x (%s) after the platform's forced close: not recorded\n", code,
                            reason ? reason : "");
        } else {
            // Before the close: a receive thread that sees the close must see why.
            setErrorInfoEx(code, reason);
            m_aborted = true;
        }
    }
    CloseTransport();
}

void CRdpConnecter::CloseTransport() {
    // Closed before the server answered the client's request: this side's end, decided now, so
    // nothing a loop finds after it (what the close cut short) changes it.
    if (isDisconnectRequested()) NoteClosedByEngine();
    // Set before the close: a send failing on it must already see why.
    m_transportClosed = true;
    // The session is over: nothing more is drawn, so its end never waits for an update. An end that
    // what came before may still undo holds the drawing: the queued updates are decoded, not drawn.
    if (m_graphics) {
        if (CSessionEnd::isProvisional(m_end.Get().whose)) m_graphics->HoldDrawing();
        else m_graphics->StopDrawing();
    }
    // Nor for room in the channels' budget: a waiter's refused message sees the transport marked closed.
    // Stopped before the socket closes, as the socket's close is what lets the connection end: a stop
    // made after it (on the platform's thread) could land after the connection's teardown restarted
    // the budget, and leave it stopped.
    if (m_channelManager) m_channelManager->StopWaitingForRoom();
    if (m_socket && m_socket->IsConnected()) m_socket->CloseSocket();
}

void CRdpConnecter::ForceClose() {
    // The application's own end of its socket, made before, is the first of its ends.
    NoteApplicationEnd();
    // Noted first: a reconnect that the close makes fail must already see whose end it is.
    m_forceClosed = true;
    // A connection the platform is opening for the session (a redirection's) ends now too, not at its
    // own time-out.
    if (m_socket) m_socket->CloseSession();
    CloseTransport();
    if (m_graphics) m_graphics->StopDrawing();
}

void CRdpConnecter::NotePeerGoneOnWrite() {
    if (!m_peerGoneOnWrite.exchange(true))
        RdpTrace::print(3, "A write found the peer gone: its end is read before it is judged\n");
}

unsigned CRdpConnecter::getMonitorsInfo(CRdpMonitor* monitors) {
    if (!m_userGraphics || !monitors) return 0;
    const unsigned count = m_userGraphics->GetMonitorsInfo(monitors);
    if (count == 0 || count > IRdpGraphics::kMaxMonitors) return count;
    long long sum = 0;
    unsigned rightmost = 0;
    for (unsigned i = 0; i < count; ++i) {
        sum += monitors[i].width;
        const long long edge = static_cast<long long>(monitors[i].x) + monitors[i].width;
        const long long best = static_cast<long long>(monitors[rightmost].x) + monitors[rightmost].width;
        if (edge > best) rightmost = i;
    }
    if (sum > 0) monitors[rightmost].width -= static_cast<int32_t>(sum % 4);
    return count;
}

int CRdpConnecter::getMonitorAttributes(CRdpMonitorAttributes* attributes, unsigned count) {
    if (!m_userGraphics) return 0;
    return m_userGraphics->GetMonitorsAttributes(attributes, count);
}

int CRdpConnecter::RegisterStaticChannel(CVChannel& channel) { return m_channelManager->PushChannel(channel); }

int CRdpConnecter::getStaticChannelsInfo(tagCHANNEL_DEF* defs) { return m_channelManager->getChannelDef(defs); }

int CRdpConnecter::getRdpChannelId() { return m_channelManager->getIOChannelId(); }

}  // namespace RDP
