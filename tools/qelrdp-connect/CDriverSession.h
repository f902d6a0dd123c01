#pragma once
// CDriverSession: one connection run the way the platform binding runs it: settings filled from
// the options, the transport, the in-memory drawing surface and the credential prompt handed to the
// connection object, Connect on a thread of its own. The calling thread watches the session, sends
// the scripted input once it is active, and ends it after the stay.
//
// Threads: Run on the caller's thread; the connection on its own; the surface's and prompt's
// callbacks on engine threads, reported through atomics.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "qelrdp-connect/CDriverClipboard.h"
#include "qelrdp-connect/CDriverSoundSink.h"
#include "Session/IRdpEventHandler.h"
#include "qelrdp-connect/CHostDeviceManager.h"
#include "Session/IRdpSocket.h"
#include "qelrdp-connect/DriverOptions.h"

namespace RDP {
class CRdpConnecter;
}

namespace QelTools {

class CReplayRdpSocket;

// How far a connection got, in order.
enum class Reached { None, Requested, Confirmed, Share, Active };
const char* ReachedName(Reached reached);
// The connection object's security word: RDP security by key length, TLS or NLA.
const char* SecurityName(unsigned protocol);
// How many of `moves` generated mouse moves are due `elapsed` into a stay of `stay`: a share in
// proportion, all of them once the stay is over.
int MovesDue(int moves, std::chrono::steady_clock::duration elapsed, std::chrono::steady_clock::duration stay);

struct SessionReport {
    Reached reached = Reached::None;
    bool endedCleanly = false;  // Connect returned with error info 0
    unsigned errorInfo = 0xFFFFFFFF;
    std::string errorReason;  // which PDU and field the first failure was about; empty when none
    unsigned credSspError = 0;
    unsigned securityProtocol = 0;
    bool securityKnown = false;
    unsigned desktopWidth = 0, desktopHeight = 0;
    unsigned colorDepth = 0;
    unsigned codecBits = 0;
    unsigned updatesDrawn = 0;
    unsigned failedUpdates = 0;  // updates that did not decode
    double drawingBudgetPeak = 0;  // the largest share of its drawing budget an update used
    uint64_t pixelsDrawn = 0;
    int64_t connectToActiveMs = -1;
    double connectSeconds = 0;  // wall time Connect took, to its return
    unsigned credentialPrompts = 0;
    // The generated mouse moves sent during the stay, and those it ended before sending.
    unsigned mouseMovesSent = 0;
    unsigned mouseMovesLeft = 0;
    long rssKbAtActive = 0;
    long rssKbAtEnd = 0;
    // Clipboard: the server's Monitor Ready seen, texts received from it, requests we answered.
    bool clipboardReady = false;
    unsigned clipboardLists = 0;
    unsigned clipboardTexts = 0;
    size_t clipboardReceivedBytes = 0;
    unsigned clipboardServed = 0;
    // Sound: formats offered and accepted, trainings answered, waves played and confirmed, stream.
    unsigned soundFormatsOffered = 0;
    unsigned soundFormatsAccepted = 0;
    unsigned soundTrainings = 0;
    unsigned soundWaves = 0;
    unsigned soundConfirmed = 0;
    unsigned soundRate = 0;
    unsigned soundChannels = 0;
};

// The surface the engine draws on; it notes when the session turns active.
class CDriverSurface : public RDPHelpers::CMemoryRdpGraphics {
public:
    using CMemoryRdpGraphics::CMemoryRdpGraphics;
    void EnableUserInput(int enable) override;
    bool everActive() const { return m_everActive; }

private:
    std::atomic<bool> m_everActive{false};
};

// The credential prompt: the terminal when asked for and attached, else no new credentials.
class CDriverPrompt : public RDP::IRdpEventHandler {
public:
    explicit CDriverPrompt(bool interactive) : m_interactive(interactive) {}
    int OnUI_RequestCredentialsUpdate(RDP::RdpString& user, RDP::RdpString& password) override;
    unsigned count() const { return m_count; }

private:
    bool m_interactive;
    std::atomic<unsigned> m_count{0};
};

class CDriverSession {
public:
    CDriverSession(const DriverOptions& options, RDP::IRdpSocket& transport);
    ~CDriverSession();

    SessionReport Run();
    // Asks the server to end the session (the Shutdown Request); 1 when it went out.
    int RequestDisconnect();
    // Called just before the driver asks to disconnect (a recording marks the point); set before Run.
    std::function<void()> onDisconnectRequest;
    // Waits until the engine's loops have handled what they hold; on the connection's receive thread
    // (a replay's transport calls it before it serves the recording's end).
    void DrainLoops();
    CDriverSurface& surface() { return *m_surface; }

private:
    void FillSettings();
    void SendScriptedInput();
    // Sends generated moves first.. until count are out or the time is reached; how many went out.
    int SendMouseMoves(int first, int count, std::chrono::steady_clock::time_point until);
    // Writes the server's latest text to the receive file when it changed since the last call.
    void SaveReceivedText();
    void ReportChannels(SessionReport& report);

    const DriverOptions& m_options;
    std::unique_ptr<CDriverSurface> m_surface;
    CDriverPrompt m_prompt;
    std::unique_ptr<CHostDeviceManager> m_devices;  // outlives the connection's channels
    std::unique_ptr<RDP::CRdpConnecter> m_connecter;
    class CShareProbeChannel;
    std::unique_ptr<CShareProbeChannel> m_shareProbe;
    std::unique_ptr<CDriverClipboard> m_clipboard;
    std::unique_ptr<CDriverSoundSink> m_sound;
    unsigned m_textsSaved = 0;
    CReplayRdpSocket* m_replay = nullptr;  // the transport, when it is a recording
};

}  // namespace QelTools
