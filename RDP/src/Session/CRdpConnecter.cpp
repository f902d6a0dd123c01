#include "Session/CRdpConnecter.h"

#include "Graphics/CRdpGraphics.h"
#include "Graphics/IRdpGraphics.h"
#include "PAL/RdpTrace.h"
#include "Session/CChannelManager.h"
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
    m_errorInfo = kErrorInfoUnset;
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

void CRdpConnecter::StoreErrorInfo(unsigned code, const char* reason) {
    m_errorAfterForceClose = m_forceClosed.load();
    m_errorInfo = code;
    m_errorReason = reason;
}

void CRdpConnecter::setErrorInfo(unsigned code, const char* reason) {
    StoreErrorInfo(code, reason);
    TraceErrorInfo(code, reason);
}

bool CRdpConnecter::setErrorInfoEx(unsigned code, const char* reason) {
    uint32_t expected = 0;
    if (m_errorInfo.compare_exchange_strong(expected, code)) {
        m_errorAfterForceClose = m_forceClosed.load();
        m_errorReason = reason;
        TraceErrorInfo(code, reason);
        return true;
    }
    RdpTrace::print(3, "Ignoring request to set the error info to %u since the error info is already set to %u\n",
                    code, expected);
    return false;
}

void CRdpConnecter::NoteCleanEnd(const char* reason) {
    if (m_errorInfo.load() != 0) {
        RdpTrace::print(3, "Clean end (%s) after error info 0x%08x: the error stands\n", reason, m_errorInfo.load());
        return;
    }
    m_errorReason = reason;
}

bool CRdpConnecter::setServerErrorInfo(unsigned code) {
    if (isDisconnectRequested()) {
        RdpTrace::print(3, "Server error info 0x%08x after the client's disconnect request\n", code);
        return !m_transportClosed;
    }
    // Nothing to record: no later code replaces what was recorded, and 0 least of all.
    if (code == 0 || m_errorInfo.load() != 0) {
        RdpTrace::print(3, "Server error info 0x%08x: not recorded (error info 0x%08x)\n", code, m_errorInfo.load());
        return !m_transportClosed;
    }
    if (!SettleQueuedWork("Set Error Info PDU")) return false;
    setErrorInfoEx(code, "Set Error Info PDU");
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
    const char* reason = m_errorReason;
    return reason ? reason : "";
}

unsigned CRdpConnecter::getDisconnectReason() const {
    const unsigned reason = m_errorInfo;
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
        // Closed for this side's own end (the platform's forced close, the client's disconnect): a loop
        // whose answer failed on that close, or that noticed anything after it, changes nothing.
        if (m_transportClosed && (m_forceClosed || isDisconnectRequested())) {
            RdpTrace::print(3, "0x%08x (%s) after this side closed the transport for its end: not recorded\n",
                            code, reason ? reason : "");
        } else {
            setErrorInfoEx(code, reason);
            // Before the close: a receive thread that sees the close must see why.
            m_aborted = true;
        }
    }
    CloseTransport();
}

void CRdpConnecter::CloseTransport() {
    // Set before the close: a send failing on it must already see why.
    m_transportClosed = true;
    // The session is over: nothing more is drawn, so its end never waits for an update.
    if (m_graphics) m_graphics->StopDrawing();
    if (m_socket && m_socket->IsConnected()) m_socket->CloseSocket();
    // Nor for room in the channels' budget: what a waiter then sends finds the transport closed.
    if (m_channelManager) m_channelManager->StopWaitingForRoom();
}

void CRdpConnecter::ForceClose() {
    // Noted first: a reconnect that the close makes fail must already see whose end it is.
    m_forceClosed = true;
    CloseTransport();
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
