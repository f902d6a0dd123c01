#pragma once
// CRdpConnecter: the connection object. It owns every per-connection part of the session core,
// borrows the transport and the drawing surface, and keeps the state several threads share: the
// connection status, the error info that becomes the disconnect reason, the share id, the
// initialised flag and the socket mutex that serialises every write to the transport.
//
// Threads: the receive thread (the platform thread that runs Connect) runs the protocol; event-loop
// threads and platform threads send, report errors and abort. The shared words are atomic; how the
// connection ended is one record (CSessionEnd) under its own leaf lock; the socket mutex serialises
// the writes.
#include <atomic>
#include <cstdint>
#include <memory>

#include "Graphics/CRdpRect.h"
#include "PAL/CRdpMutex.h"
#include "Session/CRemoteKeyboardState.h"
#include "Session/CSessionEnd.h"
#include "Session/RdpInputEvents.h"
#include "Session/Settings/CRdpSettings.h"
#include "Utils/ErrorInfo.h"
#include "Utils/RdpBuffer.h"

namespace RDP {

class ClientCapabilities;
class CRdpIOChannel;
class CRdpImplSettings;
class CRdpPacketDataBuffer;
class CRdpSessionSettings;
class IRdpSocket;
class CSecurityManager;
class CChannelManager;
class CRdpGraphics;
class IRdpGraphics;
class ICacheManager;
class CInputManager;
class CTouchInputManager;
class CDisconnectAnswerWatch;
class CRdpBulkDataDecompressor;
class CLicensing;
class CNetCharMonitor;
class CVChannel;
class CDVChannel;
class CDVChannelBuffer;
struct tagCHANNEL_DEF;
struct CRdpMonitor;
struct CRdpMonitorAttributes;

namespace Utils {
class CEventLoopManager;
class IEventLoopHandler;
}  // namespace Utils

namespace VChannel {
class CSeamlessVChannel;
class CClipboardVChannel;
class CSoundVChannel;
class CDeviceVChannel;
class CDynamicVChannel;
class CUniversalPrinterInVChannel;
class CUniversalPrinterOutVChannel;
}  // namespace VChannel

class CRdpConnecter {
public:
    struct Status {
        enum xcode_enum : uint32_t {
            Idle = 0,                 // no connection in progress, or state just reset
            ConnectionRequested = 1,  // X.224 Connection Request sent
            ConnectionConfirmed = 2,  // Connection Confirm received; again at every Demand Active
            Active = 3,               // session active
            Deactivated = 4,          // Deactivate All received
            Redirected = 5,           // server redirection: reconnect in place
            Reconnect = 6,            // protocol fallback, new credentials or Connect Initial unsent
        };
    };

    // Where the connection sequence stands, which decides the PDUs it takes: anything else is refused
    // as a malformed PDU. Session covers licensing (or its absence), activation, reactivation after
    // Deactivate All, redirection and auto-detect; a reconnect starts again at Negotiation.
    struct Phase {
        enum xcode_enum : uint32_t {
            Negotiation = 0,  // Connection Request sent: only the Connection Confirm
            McsConnect = 1,   // Connect-Initial sent: only the Connect-Response
            McsAttach = 2,    // Erect Domain and Attach User sent: only the Attach User Confirm
            ChannelJoin = 3,  // joins sent: only Channel Join Confirms
            Session = 4,      // Client Info sent: Send Data Indications and fast-path PDUs
        };
        static const char* Name(xcode_enum phase);
    };

    // What the session runs under (getSecurityProtocol): standard security by its encryption method,
    // or the layer TLS or CredSSP put under it.
    struct SecurityProtocol {
        enum xcode_enum : uint32_t { None = 0, Rdp40 = 1, Rdp56 = 2, Rdp128 = 3, Fips = 4, Tls = 16, Nla = 32 };
    };

    static const unsigned kOutputBufferSize = 16384;
    static const uint32_t kErrorInfoUnset = ErrorInfo::Unset;

    CRdpConnecter();
    explicit CRdpConnecter(IRdpSocket& socket);
    virtual ~CRdpConnecter();
    CRdpConnecter(const CRdpConnecter&) = delete;
    CRdpConnecter& operator=(const CRdpConnecter&) = delete;

    // ---- parts and borrowed objects ----
    CRdpSettings& getRdpSettings() { return m_settings; }
    CRdpImplSettings* getRdpImplSettings() { return m_implSettings.get(); }
    CRdpSessionSettings* getRdpSessionSettings() { return m_sessionSettings.get(); }
    const CRdpSessionSettings* getRdpSessionSettings() const { return m_sessionSettings.get(); }
    ClientCapabilities* getClientCapabilities() const { return m_clientCapabilities.get(); }
    IRdpSocket* getSocket() const { return m_socket; }
    void setSocket(IRdpSocket* socket) { m_socket = socket; }
    IRdpGraphics* getUserGraphics() const { return m_userGraphics; }
    void setUserGraphics(IRdpGraphics* graphics) { m_userGraphics = graphics; }
    ICacheManager* getCacheManager();
    CRdpGraphics* getGraphics() const { return m_graphics.get(); }
    CRdpIOChannel* getIOChannel() const { return m_ioChannel.get(); }
    CRdpPacketDataBuffer* getRdpPacketBuffer() const QEL_REQUIRES(m_socketMutex) { return m_outputBuffer.get(); }
    CSecurityManager* getSecurityManager() const { return m_securityManager.get(); }
    CChannelManager* getChannelManager() const { return m_channelManager.get(); }
    CRdpBulkDataDecompressor* getBulkDecompressor() const { return m_bulkDecompressor.get(); }
    CNetCharMonitor* getNetCharMonitor() const { return m_netCharMonitor.get(); }
    Utils::CEventLoopManager* getEventLoopManager() const { return m_eventLoopManager.get(); }
    CInputManager* getInputManager() const { return m_inputManager.get(); }
    VChannel::CSeamlessVChannel* getSeamlessChannel() const { return m_seamlessChannel; }
    VChannel::CClipboardVChannel* getClipboardChannel() const { return m_clipboardChannel; }
    VChannel::CSoundVChannel* getSoundChannel() const { return m_soundChannel; }
    PAL::CRdpMutex& GetSocketMutex() QEL_RETURN_CAPABILITY(m_socketMutex) { return m_socketMutex; }

    // ---- shared state ----
    Status::xcode_enum getStatus() const { return static_cast<Status::xcode_enum>(m_status.load()); }
    Phase::xcode_enum getPhase() const { return m_phase; }
    void setStatus(Status::xcode_enum status) { m_status = status; }
    unsigned getShareId() const { return m_shareId; }
    void setShareId(unsigned id) { m_shareId = id; }
    int isInitialized() const { return m_initialized; }
    // A non-zero flag also makes the session active; either way the drawing surface is told.
    void setInitialized(int flag);
    unsigned getServerStatusInfo() const { return m_serverStatusInfo; }
    void setServerStatusInfo(unsigned code);
    // ---- which connection a write is for ----
    // Each connection of a connect (the first, a redirection's, a fallback's) has a number of its own.
    // A PDU goes out only on the connection it was decided for, and only while that one takes writes:
    // from its reset until a Server Redirection PDU is handled, a reconnect begins or the connect ends.
    // Nothing the old session's threads send (input, channel data, answers) reaches the next server,
    // whose first bytes are its Connection Request. Decided under the socket mutex, where Send writes.
    // The receive thread's own PDUs: for whichever connection runs (CRdpPacket::Send's default).
    static constexpr uint32_t kRunningConnection = 0xFFFFFFFFu;
    // Any thread: the running connection's number, or 0 once it takes no more writes.
    uint32_t WriteTicket() const;
    // The same while the session is active (input and display requests), else 0.
    uint32_t ActiveWriteTicket() const;
    // Under the socket mutex (CRdpPacket::Send): whether a PDU for `ticket` may be written now.
    bool TakesWritesFor(uint32_t ticket) const QEL_REQUIRES(m_socketMutex);
    // From a handled Server Redirection PDU, a reconnect's start or the connect's end until the next
    // connection's reset. A write refused meanwhile is no failure of the session's.
    bool isWritingStopped() const { return !m_writesOpen.load(); }
    // Receive thread: the running connection takes no more writes, and the session, if any, is no
    // longer active. Lock-free: a write already under way goes on, on this connection.
    void StopWrites(const char* why);

    unsigned getSecurityProtocol() const { return m_securityProtocol; }
    void setSecurityProtocol(unsigned protocol) { m_securityProtocol = protocol; }
    int hasSeenUnsecuredData() const { return m_securityHeaderFlag; }
    void setSeenUnsecuredData(int flag) { m_securityHeaderFlag = flag; }

    // Display words: desktop size from the server's bitmap capabilities; codec bits and the largest
    // colour depth seen, from the graphics update processor.
    unsigned getDesktopWidth() const { return m_desktopWidth; }
    unsigned getDesktopHeight() const { return m_desktopHeight; }
    unsigned getCodec() const { return m_codec; }
    unsigned getColorDepth() const { return m_colorDepth; }
    void setDesktopSize(unsigned width, unsigned height) {
        m_desktopWidth = width;
        m_desktopHeight = height;
    }
    void addCodec(unsigned bits) { m_codec |= bits; }
    // Updates (bitmaps, surface bits, cached bitmaps) that did not decode; the session goes on.
    unsigned getFailedUpdateCount() const { return m_failedUpdates; }
    void noteFailedUpdate() { ++m_failedUpdates; }
    void noteColorDepth(unsigned bpp);

    // ---- error info: the disconnect reason ----
    // The codes are those of Utils/ErrorInfo.h, or the server's. reason is a short text with static
    // storage naming the PDU and the field that failed (null: none); it is kept and logged with the
    // code it came with. Every setter below writes the end's record (CSessionEnd) whole, at the stream
    // position of what the calling thread works on (Utils/StreamPosition.h).
    unsigned getErrorInfo() const { return m_end.getCode(); }
    // The code, its reason, its position and whose end it is, read together.
    CSessionEnd::Record getEnd() const { return m_end.Get(); }
    // Overwrites.
    void setErrorInfo(unsigned code, const char* reason = nullptr);
    // A failure: it stands against anything but a failure or this side's end recorded before, and
    // replaces the server's code or end, or the end the client asked for, when it comes before them
    // in the stream. True when stored.
    bool setErrorInfoEx(unsigned code, const char* reason = nullptr);
    // The reason stored with the current error info; "" when none was given.
    const char* getErrorReason() const;
    unsigned getDisconnectReason() const;
    // Receive thread: the server's own error info (a Set Error Info PDU). Recorded where nothing
    // failed before it in the stream (a failure found later of what came before replaces it), and
    // never after the client asked to disconnect, whose end is clean; a later code of the server's
    // replaces an earlier one; 0 records nothing. False when the engine ended the session meanwhile:
    // nothing more is handled.
    bool setServerErrorInfo(unsigned code);
    // The client asked to end the session (DisconnectSession) and no denial answered it; reset per
    // connection attempt.
    bool isDisconnectRequested() const { return m_disconnectRequests.load() != 0; }
    // Any thread: the user asked to end the session another way (a logoff through a channel).
    void NoteDisconnectRequest() { m_disconnectRequests.fetch_add(1); }
    // Any thread: a request noted that never went out (its send was refused) asked the server nothing.
    void WithdrawDisconnectRequest() { NoteDisconnectDenied(); }
    // Receive thread: the server denied a request and the platform stays in the session. True when
    // no request is left unanswered: the session's later end is then the server's or a failure, as
    // if nothing had been asked.
    bool NoteDisconnectDenied();
    unsigned getCredSSPErrorCode() const { return m_credSspErrorCode; }
    void setCredSSPErrorCode(unsigned code) { m_credSspErrorCode = code; }
    // The system's code for a fatal CredSSP NTSTATUS.
    static unsigned MapCredSSPErrorCodeToRDPErrorCode(unsigned ntstatus);

    // Ends the connection from any thread: records code as a failure (setErrorInfoEx; 0xFFFFFFFF
    // records nothing) and closes the transport, which ends the receive loop's pending read. Once the
    // platform's forced close closed the transport, that end is decided: nothing is recorded.
    void AbortConnection(unsigned code, const char* reason = nullptr);
    // Any thread: the engine closes the transport because the connection is over; its end is
    // recorded before. Work still queued on the loops (a frame acknowledgement, a channel answer)
    // then fails to send: that is the close's doing, not a failure of its own. Nothing more is drawn.
    // Where the end is the server's or the one the client asked for, what the server sent before it
    // still decides: the drawing is held, so what is queued is decoded (and its failures recorded)
    // before Connect reports the end. Otherwise the drawing stops: the update in progress ends at its
    // next charge and what is queued is dropped.
    void CloseTransport();
    bool isTransportClosedByEngine() const { return m_transportClosed; }
    // Any thread: the platform ends the session (a Cancel, the app's forced close): the transport is
    // closed as above and the drawing stops, and the end is this side's for the rest of the connect, a
    // reconnect in progress (a redirection, a fallback) included. An end of its socket the application
    // made before stays the end (NoteApplicationEnd).
    void ForceClose();
    // Any thread: a write found the peer gone (it closed or reset the connection). Nothing is
    // recorded yet: the receive loop reads what the peer sent before, and its ending PDU decides the
    // end; without one the write failure does.
    void NotePeerGoneOnWrite();
    bool isPeerGoneOnWrite() const { return m_peerGoneOnWrite; }
    // Any thread: when the platform's application ended the transport's connection itself
    // (IRdpSocket::EndedByApplication) and this side had neither closed the transport nor asked to
    // disconnect before, records that end with the application's reason (a failure recorded before
    // stands): 0x10007 before the Connection Confirm, 0x10003 until the session went active; once it
    // did, 0x20040 for an orderly end, as the server's close, and 0x10003 for a broken one; then
    // closes the transport as the engine's own end does. True then. The first of the application's
    // ends decides: the forced close and the disconnect request ask this first. A step that the end
    // cut short and that has a code of its own (the TLS handshake's) gives it as stepCode.
    bool NoteApplicationEnd(unsigned stepCode = 0);
    // Counts a redirection the server asks for; false (and the connection's error) past the cap.
    bool NoteRedirection();
    // Receive thread: the server ended the session (its ultimatum, or a denied shutdown the platform
    // ends on). Its end, or the clean end the client asked for; then the transport is closed.
    void EndByServer();
    // Receive thread, before a PDU or a close that ends, deactivates or redirects the session is
    // acted on: the loops are given up to the settle's limit to finish what was queued before it, so
    // a failure there usually stops the session before more is read. No verdict depends on the wait:
    // a failure of what came before replaces the server's code or end whenever it is found (stream
    // positions, CSessionEnd), and Connect reports the end only once the loops finished or dropped
    // their work. For the server's end (`end`) the drawing is held first, as after the client's
    // disconnect: what came before is decoded and judged but not drawn, so no end waits for drawing.
    // Once the client asked to disconnect only the graphics loop (held) is waited for. The engine's
    // close of the transport (an abort, a forced close) ends the wait at once. False when the engine
    // closed the transport: the end recorded first stands and nothing more is handled.
    bool SettleQueuedWork(const char* what, bool end = false);
    // The settle's limit (kSettleMs unless set); a test sets a short one.
    void setSettleLimitMs(unsigned ms) { m_settleMs = ms; }

    int CanDisableKeyboardNotifications() const;
    // The seamless keyboard control (disable: stop the server's keyboard requests): 1 sent, 2 kept
    // until the server's seamless side starts (CSeamlessVChannel::RequestKeyboardControl); 0, nothing
    // sent, without an initialised session with the seamless channel or when the send failed.
    int DisableKeyboardNotifications(int disable);
    // Work-area resize, seamless step: sends the stored work area on the seamless channel when its
    // seamless side started (the resize itself stores the new size first).
    void SendWorkAreaToSeamless();
    // The drawing surface's monitor layout with the total width made a multiple of 4 by narrowing
    // the rightmost monitor. monitors holds IRdpGraphics::kMaxMonitors records; a count above that
    // is returned as it is and nothing is read.
    unsigned getMonitorsInfo(CRdpMonitor* monitors);
    int getMonitorAttributes(CRdpMonitorAttributes* attributes, unsigned count);

    // ---- static channels ----
    // Appends a channel to the table; the new count, or the unchanged count when the table is full.
    int RegisterStaticChannel(CVChannel& channel);
    // Definitions of every registered channel but the I/O channel (30 at most); returns their number.
    int getStaticChannelsInfo(tagCHANNEL_DEF* defs);
    // The I/O channel's MCS id; 0 until the Connect-Response gave it.
    int getRdpChannelId();
    // Sends one channel message in chunks of at most 1600 bytes, holding the channel's send lock.
    // 1 when every chunk went out; 0 otherwise, after a closing empty chunk when the transport is up.
    int SendOnChannel(const CVChannel& channel, const RdpReader* data, unsigned length);
    // Dynamic-channel payloads go to the multiplexer; 0 while none is registered.
    int SendOnChannel(const CDVChannel& channel, const CDVChannelBuffer& data, unsigned length);
    // Takes over a dynamic-channel multiplexer (the session never makes one itself) and registers it
    // as a static channel; only the first one is kept. It has no loop until AddChannel gives it one
    // for a connection; without one its PDUs are handled on the receive thread. Set before Connect.
    void setDynamicChannel(VChannel::CDynamicVChannel* layer);
    VChannel::CDynamicVChannel* getDynamicChannel() const { return m_dynamicChannel; }
    // Creates this connection's channels and event loops.
    void InitChannels();
    // Registers a channel with the table the first time and gives it a new loop of this connection
    // (no loop for a null name: it handles its messages on the receive thread).
    void AddChannel(CVChannel& channel, const char* loopName, unsigned queueLimit);

    // ---- connection driver and sequence (defined with the driver) ----
    int Connect();
    int PrepareForConnection();
    void ProcessConnection(RdpBuffer* buffer);
    unsigned IsRdpPacket(RdpReader* cursor, unsigned available);
    int OnNetworkData(RdpBuffer* cursor, unsigned size);
    static int ProcessSlowPath(CRdpConnecter* connecter, RdpBuffer& cursor);
    // Refuses a PDU that does not belong to the current phase (error info MalformedPdu); true when
    // it belongs.
    bool InPhase(Phase::xcode_enum expected, const char* reason);
    void EnterPhase(Phase::xcode_enum phase);
    void ResetState();
    void ReinitState();
    void InitClientCapabilities();
    static int RequestNewUserCredentials(CRdpConnecter* connecter);
    int SendConnectionRequest();
    static int ProcessConnectionConfirm(CRdpConnecter* connecter, RdpReader& cursor);
    static int ProcessDataTPDU(CRdpConnecter* connecter, RdpBuffer& cursor, unsigned length);
    static void RegisterStaticChannels(CRdpConnecter* connecter);

    // ---- input and display requests (sent only while the session is initialised) ----
    void SendEvent(RdpKeyEvent& e);
    void SendEvent(RdpMouseEvent& e);
    int SendEvent(RdpWheelEvent& e);
    int SendEvent(RdpModSyncEvent& e);
    // Hands the event to the touch manager of the input dynamic channel, when one exists.
    void SendEvent(RdpTouchEvent& e);
    // The touch manager that SendEvent(RdpTouchEvent&) feeds. Releasing clears it only when it is
    // still that manager, and only once no SendEvent is inside it.
    void setTouchInputManager(CTouchInputManager* manager);
    void releaseTouchInputManager(const CTouchInputManager* manager);
    // True while touch events have somewhere to go.
    bool hasTouchInputManager();
    CRemoteKeyboardState& getKeyboardState() { return m_keyboardState; }
    int canRefreshDisplayArea() const;
    int canSuppressDisplayOutput() const;
    int canSendHorizontalWheelEvent() const;
    void RefreshDisplayArea(const CRdpRect& area);
    void RefreshDisplayArea(CRdpRect* areas, unsigned char count);
    void SuppressDisplayOutput(int suppress);
    // Auto-fit sessions: the platform's new work area; the newly shown parts are refreshed. 0 when
    // not active, not auto-fit, or the size is unchanged; 1 otherwise.
    int ResizeWorkArea(unsigned width, unsigned height);
    // 1 when the Shutdown Request went out; 0 before the session is active or when the send failed.
    // Once asked (active), nothing more is drawn and updates are read and dropped until the end. A
    // request that cannot go out within half a second (the server reads nothing) closes the
    // transport instead: the end the client asked for, and the caller is never held longer. A server
    // that has not answered kDisconnectAnswerMs after the request (a denial, its ultimatum, its close)
    // has the transport closed the same way, so Connect returns whatever the server does.
    int DisconnectSession();
    static constexpr unsigned kDisconnectAnswerMs = 5000;

private:
    static constexpr unsigned kMaxRedirectsInARow = 8;
    // Each update within its drawing budget, at most the loops' queues of them: this only bounds a
    // surface or a channel handler that stalls.
    static constexpr unsigned kSettleMs = 5000;
    void init();
    // Receive thread, at a connection's reset: a new number, and writes are taken again.
    void StartWrites();
    // The watch of the server's answer to the client's disconnect request: armed by DisconnectSession
    // while Connect runs, stopped (joined) when its connection ends.
    void WatchForDisconnectAnswer();
    void StopDisconnectAnswerWatch(bool connectRunning);
    // Driver and sequence helpers.
    bool ReconnectInPlace();
    // A reconnect the platform's forced close ended: a clean end, its reason this side's close. False.
    bool EndReconnectForcedClosed();
    // Whether the end recorded is the application's own end of its socket (NoteApplicationEnd).
    bool ApplicationEndRecorded() const;
    // A failure the platform's forced close caused before the session went active keeps the code of
    // the stage it cut short, with this side's close as its reason.
    void NoteForcedCloseBeforeActive();
    // Writes the end's record at the calling thread's stream position: the one way every setter goes.
    bool RecordEnd(CSessionEnd::Whose whose, unsigned code, const char* reason,
                   CSessionEnd::Rule rule = CSessionEnd::Rule::Decide);
    // The calling thread's stream position, or the receive thread's latest where it works on none.
    uint32_t StreamPositionNow() const;
    // Receive thread: numbers the next thing read (a PDU, the stream's end).
    void AdvanceStreamPosition();
    int ProcessFastPath(RdpBuffer& pdu, uint8_t flags);
    int ProcessSendDataIndication(RdpBuffer& cursor);
    int ProcessLicensing(RdpReader& pdu);
    // How the session ended when the transport ended or the server sent its ultimatum.
    void NoteServerEnd();
    // This side closed the transport: a clean end, unless a failure was recorded first.
    void NoteClosedByEngine();
    const char* ClosedByEngineReason() const;
    // A clean end (error info 0), why and whose; a failure recorded before it keeps its code and reason.
    void NoteCleanEnd(const char* reason, CSessionEnd::Whose whose = CSessionEnd::Whose::Client);
    void NoteTransportEnd(int received, bool partialPdu);
    int ProcessConnectResponse(RdpReader& cursor, unsigned length);
    int SendClientInfo();
    static int RunCredSSP(CRdpConnecter* connecter, uint32_t selectedProtocol);
    static int CheckServerKey(CRdpConnecter* connecter);
    // Standard security authenticates nobody: only with the platform's consent, asked once per
    // Connect and again after a redirection. 0 (error info set) when refused.
    int ConsentToStandardSecurity();
    void CreateLoop(Utils::IEventLoopHandler& handler, const char* loopName, unsigned queueLimit);
    void InitSeamlessChannel();
    void InitPrinterChannels();
    void InitDeviceChannel();
    void DeleteChannels();

    CRdpSettings m_settings;
    std::unique_ptr<ClientCapabilities> m_clientCapabilities;
    std::unique_ptr<CRdpIOChannel> m_ioChannel;
    std::unique_ptr<CRdpImplSettings> m_implSettings;
    std::unique_ptr<CRdpPacketDataBuffer> m_outputBuffer QEL_PT_GUARDED_BY(m_socketMutex);
    std::unique_ptr<CRdpSessionSettings> m_sessionSettings;
    IRdpSocket* m_socket = nullptr;
    std::unique_ptr<CSecurityManager> m_securityManager;
    std::unique_ptr<CChannelManager> m_channelManager;
    std::unique_ptr<CRdpGraphics> m_graphics;
    IRdpGraphics* m_userGraphics = nullptr;
    std::unique_ptr<CInputManager> m_inputManager;
    std::unique_ptr<CRdpBulkDataDecompressor> m_bulkDecompressor;
    std::unique_ptr<CNetCharMonitor> m_netCharMonitor;
    std::unique_ptr<Utils::CEventLoopManager> m_eventLoopManager;
    std::unique_ptr<CLicensing> m_licensing;  // receive thread only; one per attempt
    PAL::CRdpMutex m_socketMutex;
    std::atomic<uint32_t> m_desktopWidth{0};
    std::atomic<uint32_t> m_desktopHeight{0};
    std::atomic<uint32_t> m_codec{0};
    std::atomic<uint32_t> m_colorDepth{0};
    std::atomic<uint32_t> m_failedUpdates{0};
    std::atomic<uint32_t> m_securityProtocol{0};
    CSessionEnd m_end;
    std::atomic<uint32_t> m_streamPosition{0};  // of the receive thread's latest PDU
    std::atomic<unsigned> m_settleMs{kSettleMs};
    std::atomic<uint32_t> m_credSspErrorCode{0};
    std::atomic<uint32_t> m_serverStatusInfo{0};
    std::atomic<uint32_t> m_status{Status::Idle};
    Phase::xcode_enum m_phase = Phase::Negotiation;  // receive thread only
    std::atomic<bool> m_everActive{false};  // this connection went active at least once
    std::atomic<uint32_t> m_disconnectRequests{0};  // requests no denial answered yet
    std::atomic<bool> m_transportClosed{false};  // by the engine, this attempt
    std::atomic<bool> m_forceClosed{false};      // by the platform (ForceClose), this connect
    std::atomic<bool> m_aborted{false};          // a loop's failure ended this attempt (AbortConnection)
    std::atomic<bool> m_peerGoneOnWrite{false};  // this attempt
    std::atomic<unsigned> m_redirectsInARow{0};  // redirections since the session last went active
    // Which connection writes are for (WriteTicket), never 0 nor kRunningConnection, and whether it
    // takes them; the receive thread changes both, writers read them under m_socketMutex.
    std::atomic<uint32_t> m_connection{1};
    std::atomic<bool> m_writesOpen{true};
    std::atomic<bool> m_reconnecting{false};     // a reconnect in place replaces the connection
    std::atomic<bool> m_inTlsHandshake{false};   // the transport's TLS handshake runs
    std::atomic<int> m_initialized{0};
    int m_securityHeaderFlag = 0;
    bool m_standardSecurityAccepted = false;  // receive thread; per Connect and per redirection
    std::atomic<uint32_t> m_shareId{0};
    CRemoteKeyboardState m_keyboardState;  // input thread; reset before each attempt
    PAL::CRdpMutex m_answerWatchLock;  // leaf but for the watch's own lock and its join
    std::unique_ptr<CDisconnectAnswerWatch> m_answerWatch QEL_GUARDED_BY(m_answerWatchLock);
    bool m_connectRunning QEL_GUARDED_BY(m_answerWatchLock) = false;
    PAL::CRdpMutex m_touchMutex;
    CTouchInputManager* m_touchInputManager = nullptr;  // guarded by m_touchMutex
    // The static virtual channels: created by InitChannels when their switch is on.
    VChannel::CSeamlessVChannel* m_seamlessChannel = nullptr;
    VChannel::CClipboardVChannel* m_clipboardChannel = nullptr;
    VChannel::CSoundVChannel* m_soundChannel = nullptr;
    VChannel::CDeviceVChannel* m_deviceChannel = nullptr;
    VChannel::CDynamicVChannel* m_dynamicChannel = nullptr;  // never created
    VChannel::CUniversalPrinterInVChannel* m_printerInChannel = nullptr;
    VChannel::CUniversalPrinterOutVChannel* m_printerOutChannel = nullptr;
};

}  // namespace RDP
