#include "qelrdp-connect/CDriverSession.h"
#include "qelrdp-connect/CReplayRdpSocket.h"
#include "common/OutputFile.h"

#include <termios.h>
#include <unistd.h>


#include <algorithm>
#include <fstream>
#include <sstream>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "Graphics/CDrawingBudget.h"
#include "Graphics/CRdpGraphics.h"
#include "Session/CRdpConnecter.h"
#include "Utils/CEventLoopManager.h"
#include "Session/Settings/CRdpSettings.h"
#include "Session/CVChannel.h"
#include "Session/RdpInputEvents.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "VChannel/Sound/CSoundVChannel.h"

namespace QelTools {

namespace {

using Clock = std::chrono::steady_clock;
// How often the watching thread looks at the session.
const std::chrono::milliseconds kTick(10);

long ResidentKb() {
    long pages = 0, resident = 0;
    FILE* f = std::fopen("/proc/self/statm", "r");
    if (!f) return 0;
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

uint32_t RequestedProtocols(const std::string& security) {
    using P = RDP::CRdpSecuredSettings;
    if (security == "rdp") return P::ProtocolRdp;
    if (security == "tls") return P::ProtocolSsl;
    return P::ProtocolSsl | P::ProtocolHybrid;  // nla and auto: the server chooses; nla also requires it
}

int CodecBits(const std::string& codecs) {
    if (codecs == "nsc") return 1;  // NSCodec
    if (codecs == "rfx") return 2;  // RemoteFX
    return 0;
}

}  // namespace

int MovesDue(int moves, std::chrono::steady_clock::duration elapsed, std::chrono::steady_clock::duration stay) {
    if (moves <= 0 || elapsed.count() <= 0) return 0;
    if (elapsed >= stay) return moves;
    return static_cast<int>(static_cast<double>(moves) * std::chrono::duration<double>(elapsed).count() /
                            std::chrono::duration<double>(stay).count());
}

const char* ReachedName(Reached reached) {
    switch (reached) {
        case Reached::Requested: return "requested";
        case Reached::Confirmed: return "confirmed";
        case Reached::Share: return "share";
        case Reached::Active: return "active";
        default: return "none";
    }
}

const char* SecurityName(unsigned protocol) {
    switch (protocol) {
        case 0: return "rdp-none";
        case 1: return "rdp-40";
        case 2: return "rdp-56";
        case 3: return "rdp-128";
        case 4: return "rdp-fips";
        case 16: return "tls";
        case 32: return "nla";
        default: return "unknown";
    }
}

void CDriverSurface::EnableUserInput(int enable) {
    CMemoryRdpGraphics::EnableUserInput(enable);
    if (enable) m_everActive = true;
}

int CDriverPrompt::OnUI_RequestCredentialsUpdate(RDP::RdpString& user, RDP::RdpString& password) {
    ++m_count;
    if (!m_interactive || !isatty(0)) return 0;
    std::cerr << "Password for " << user.ToUtf8() << ": " << std::flush;
    termios saved{};
    const bool terminal = tcgetattr(0, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        tcsetattr(0, TCSANOW, &quiet);
    }
    std::string line;
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    if (terminal) tcsetattr(0, TCSANOW, &saved);
    std::cerr << "\n";
    if (!got || line.empty()) return 0;
    password = RDP::RdpString(line.c_str());
    return 1;
}

// Stands in for the I/O channel while the engine has none of its own: the first share PDU (the
// Demand Active) shows the connection sequence is complete, and ends the connection there.
class CDriverSession::CShareProbeChannel : public RDP::CVChannel {
public:
    explicit CShareProbeChannel(RDP::CRdpConnecter* connecter) : CVChannel(connecter) { setChannelDef("", 0); }
    int OnData(RdpReader*, unsigned) override {
        m_seen = true;
        return 0;
    }
    bool seen() const { return m_seen; }

private:
    std::atomic<bool> m_seen{false};
};

CDriverSession::CDriverSession(const DriverOptions& options, RDP::IRdpSocket& transport)
    : m_options(options), m_prompt(options.prompt) {
    // The engine asks for a width that is a multiple of 4 and resizes the surface only when the
    // server's size differs from what it asked: the surface starts at the session's size.
    m_surface.reset(new CDriverSurface(options.width & ~3u, options.height));
    m_connecter.reset(new RDP::CRdpConnecter(transport));
    if (!m_connecter->getIOChannel()) {
        m_shareProbe.reset(new CShareProbeChannel(m_connecter.get()));
        m_connecter->RegisterStaticChannel(*m_shareProbe);
    }
    // A recording's client leaves, and its server ends, once the engine drew what came before, as
    // in the live session.
    m_replay = dynamic_cast<CReplayRdpSocket*>(&transport);
    if (m_replay) m_replay->setDrainListener([this] { DrainLoops(); });
}

CDriverSession::~CDriverSession() {
    if (m_replay) m_replay->setDrainListener(nullptr);
    // The connection object refers to the probe channel until it is gone.
    m_connecter.reset();
    m_shareProbe.reset();
}

void CDriverSession::FillSettings() {
    RDP::CRdpSettings& settings = m_connecter->getRdpSettings();
    settings.setServer(RDP::RdpString(m_options.host.c_str()));
    settings.setRdpPort(m_options.port);
    settings.setUser(RDP::RdpString(m_options.user.c_str()));
    settings.setDomain(RDP::RdpString(m_options.domain.c_str()));
    if (const char* password = std::getenv("QEL_PASSWORD")) {
        settings.getRdpSecuredSettings().password.setPassword(RDP::RdpString(password));
    }
    settings.getRdpSecuredSettings().requestedProtocols = RequestedProtocols(m_options.security);
    settings.getRdpSecuredSettings().requireNla = m_options.security == "nla";

    RDP::CRdpAdvancedSettings& advanced = settings.getRdpAdvancedSettings();
    advanced.setDesktopWidth(m_options.width);
    advanced.setDesktopHeight(m_options.height);
    advanced.setColorDepth(static_cast<short>(m_options.bpp));
    advanced.setCompression(m_options.compression ? 1 : 0);
    advanced.setSupportedBitmapCodecs(CodecBits(m_options.codecs));
    advanced.setConnectionType(static_cast<RDP::RdpConnectionType>(m_options.connectionType));
    // A host has no seamless windows to offer; a drive, a text clipboard and sound when asked for.
    if (!m_options.driveDir.empty()) {
        m_devices.reset(new CHostDeviceManager(m_options.driveDir, m_options.driveName));
        advanced.setDeviceManager(m_devices.get());
    } else {
        advanced.DisableDeviceRedirection(1);
    }
    advanced.DisableSeamlessRedirection(1);
    const bool clipboard = !m_options.clipboardSendPath.empty() || !m_options.clipboardReceivePath.empty();
    advanced.DisableClipboardRedirection(clipboard ? 0 : 1);
    if (clipboard) {
        m_clipboard.reset(new CDriverClipboard());
        if (!m_options.clipboardSendPath.empty()) {
            std::ifstream in(m_options.clipboardSendPath, std::ios::binary);
            std::ostringstream text;
            text << in.rdbuf();
            m_clipboard->setOfferedText(text.str());
        }
        advanced.setClipboardManager(m_clipboard.get());
    }
    advanced.DisableSoundRedirection(m_options.sound ? 0 : 1);
    advanced.setAudioPlaybackMode(m_options.sound ? RDP::AudioPlayback::PlayOnClient : RDP::AudioPlayback::NoAudio);
    if (m_options.sound) {
        m_sound.reset(new CDriverSoundSink(m_options.wavPath));
        advanced.setSoundManager(m_sound.get());
    }
    advanced.setEventHandler(&m_prompt);
    m_connecter->setUserGraphics(m_surface.get());
}

void CDriverSession::SendScriptedInput() {
    std::vector<uint16_t> units;
    Utf8ToUtf16(m_options.keys, units);  // checked with the command line
    for (uint16_t unit : units) {
        for (int down = 1; down >= 0; --down) {
            RDP::RdpKeyEvent key;
            key.unicode = unit;
            key.down = static_cast<uint32_t>(down);
            m_connecter->SendEvent(key);
        }
    }
    for (const auto& point : m_options.mousePath) {
        RDP::RdpMouseEvent move;
        move.x = point.first;
        move.y = point.second;
        m_connecter->SendEvent(move);
    }
}

int CDriverSession::SendMouseMoves(int first, int count, std::chrono::steady_clock::time_point until) {
    const int width = static_cast<int>(m_options.width), height = static_cast<int>(m_options.height);
    int i = first;
    for (; i < first + count && m_connecter->isInitialized(); ++i) {
        // A batch larger than the transport takes in the time left is cut where the stay ends.
        if ((i - first) % 64 == 63 && Clock::now() >= until) break;
        RDP::RdpMouseEvent move;
        move.x = (i * 13) % width;
        move.y = (i * 7) % height;
        m_connecter->SendEvent(move);
    }
    return i - first;
}

void CDriverSession::DrainLoops() { m_connecter->getEventLoopManager()->WaitUntilAllEventsProcessed(); }

int CDriverSession::RequestDisconnect() {
    if (onDisconnectRequest) onDisconnectRequest();
    return m_connecter->DisconnectSession();
}

void CDriverSession::SaveReceivedText() {
    if (!m_clipboard || m_options.clipboardReceivePath.empty()) return;
    const unsigned texts = m_clipboard->textsReceived();
    if (texts == m_textsSaved) return;
    m_textsSaved = texts;
    // A file is written aside and renamed, so a reader never sees half a text; a device or a FIFO
    // (/dev/null, a pipe to another program) in place.
    std::string error;
    if (!WriteWholeFile(m_options.clipboardReceivePath, m_clipboard->receivedText(), error))
        std::cerr << "qelrdp-connect: " << error << "\n";
}

void CDriverSession::ReportChannels(SessionReport& report) {
    if (m_clipboard) {
        report.clipboardReady = m_clipboard->ready();
        report.clipboardLists = m_clipboard->listsReceived();
        report.clipboardTexts = m_clipboard->textsReceived();
        report.clipboardReceivedBytes = m_clipboard->receivedText().size();
        // Each request answered with the text, most of them from the answer the channel kept.
        const RDP::VChannel::CClipboardVChannel* channel = m_connecter->getClipboardChannel();
        report.clipboardServed = channel ? channel->getDataAnswers() : m_clipboard->requestsServed();
    }
    if (m_sound) {
        m_sound->Finish();
        report.soundFormatsOffered = m_sound->formatsOffered();
        report.soundFormatsAccepted = m_sound->formatsAccepted();
        report.soundWaves = m_sound->waves();
        report.soundConfirmed = m_sound->confirmed();
        report.soundRate = m_sound->streamRate();
        report.soundChannels = m_sound->streamChannels();
        if (RDP::VChannel::CSoundVChannel* channel = m_connecter->getSoundChannel())
            report.soundTrainings = channel->getTrainingsAnswered();
    }
}

SessionReport CDriverSession::Run() {
    SessionReport report;
    FillSettings();
    if (!m_surface->isValid()) return report;

    std::atomic<bool> done{false};
    std::atomic<int> result{0};
    const Clock::time_point start = Clock::now();
    Clock::time_point returned{};  // written by the connection thread before it ends
    std::thread connection([&] {
        result = m_connecter->Connect();
        returned = Clock::now();
        done = true;
    });

    Reached reached = Reached::None;
    bool active = false, disconnecting = false, inputSent = false;
    Clock::time_point activeAt{};
    // The generated moves are spread over the stay, as many as its elapsed share asks for at every
    // tick, so input flows throughout and the stay keeps its length; what it leaves unsent is counted.
    int movesSent = 0;
    Clock::time_point stayAt{}, leaveAt{}, forceAt{};
    // Without activity the transport's read time-out ends a stuck connection; this is the last resort.
    const auto hangLimit = std::chrono::seconds(4 * m_options.timeoutSec + 30);
    const bool replaying = !m_options.replayPath.empty();
    while (!done) {
        std::this_thread::sleep_for(kTick);
        const unsigned status = m_connecter->getStatus();
        if (status == RDP::CRdpConnecter::Status::ConnectionRequested && reached < Reached::Requested)
            reached = Reached::Requested;
        if (status == RDP::CRdpConnecter::Status::ConnectionConfirmed && reached < Reached::Confirmed)
            reached = Reached::Confirmed;
        const Clock::time_point now = Clock::now();
        if (!active && m_connecter->isInitialized()) {
            active = true;
            reached = Reached::Active;
            report.connectToActiveMs = std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
            report.rssKbAtActive = ResidentKb();
            activeAt = now;
        }
        // Input sent before the session draws is dropped by some servers: it waits for the first
        // drawn update, or the delay asked for. The stay starts once it is out.
        if (active && !inputSent) {
            const bool ready = m_options.inputDelayMs >= 0
                                   ? now - activeAt >= std::chrono::milliseconds(m_options.inputDelayMs)
                                   : m_surface->getFlushCount() > 0;
            if (ready || now - activeAt > std::chrono::seconds(m_options.timeoutSec)) {
                inputSent = true;
                SendScriptedInput();
                stayAt = Clock::now();
                leaveAt = stayAt + std::chrono::milliseconds(static_cast<int64_t>(m_options.staySeconds * 1000));
            }
        }
        // The tick that ends the stay still sends what fell due in it, within that tick.
        const Clock::time_point movesAt = Clock::now(), movesUntil = leaveAt + kTick;
        if (active && inputSent && !disconnecting && movesSent < m_options.mouseMoves && movesAt < movesUntil) {
            const int due = MovesDue(m_options.mouseMoves, movesAt - stayAt, leaveAt - stayAt);
            if (due > movesSent) movesSent += SendMouseMoves(movesSent, due - movesSent, movesUntil);
        }
        SaveReceivedText();
        // A script working in the session says when it is done.
        if (active && inputSent && !disconnecting && !m_options.leaveWhen.empty() && ::access(m_options.leaveWhen.c_str(), F_OK) == 0) {
            leaveAt = now;
        }
        // A replay ends where its recording does: its client asks to disconnect only where the recorded
        // one did, so a recording cut before that shows as the server's end it is.
        if (active && inputSent && !disconnecting && !replaying && Clock::now() >= leaveAt) {
            disconnecting = true;
            // The Shutdown Request lets the server end the session; the transport is closed if it does not.
            if (!RequestDisconnect()) m_connecter->CloseTransport();
            forceAt = Clock::now() + std::chrono::seconds(3);
        }
        // This side's closes go through the engine, which tells them from the server's end by that.
        if (disconnecting && Clock::now() >= forceAt) m_connecter->CloseTransport();
        if (!active && now - start > hangLimit) m_connecter->CloseTransport();
    }
    connection.join();
    report.mouseMovesSent = static_cast<unsigned>(movesSent);
    report.mouseMovesLeft = static_cast<unsigned>(m_options.mouseMoves - movesSent);
    SaveReceivedText();
    ReportChannels(report);
    const unsigned last = m_connecter->getStatus();
    if (last == RDP::CRdpConnecter::Status::ConnectionRequested && reached < Reached::Requested)
        reached = Reached::Requested;
    if (last == RDP::CRdpConnecter::Status::ConnectionConfirmed && reached < Reached::Confirmed)
        reached = Reached::Confirmed;

    if (m_shareProbe && m_shareProbe->seen() && reached < Reached::Share) reached = Reached::Share;
    if (m_surface->everActive()) reached = Reached::Active;
    report.reached = reached;
    report.errorInfo = m_connecter->getErrorInfo();
    report.errorReason = m_connecter->getErrorReason();
    report.endedCleanly = result == 1 && report.errorInfo == 0;
    report.credSspError = m_connecter->getCredSSPErrorCode();
    // The engine names the protocol once its layer is up; an attempt that failed inside TLS or
    // CredSSP still shows what the server selected, and one the server selected nothing for, none.
    using Secured = RDP::CRdpSecuredSettings;
    const uint32_t selected = m_connecter->getRdpSettings().getRdpSecuredSettings().selectedProtocol;
    report.securityProtocol = m_connecter->getSecurityProtocol();
    report.securityKnown = report.securityProtocol != 0 || selected != Secured::kNoSelection;
    if (report.securityProtocol == 0 && selected != Secured::kNoSelection) {
        if (selected & (Secured::ProtocolHybrid | Secured::ProtocolHybridEx))
            report.securityProtocol = 32;
        else if (selected & Secured::ProtocolSsl)
            report.securityProtocol = 16;
    }
    report.desktopWidth = m_connecter->getDesktopWidth();
    report.desktopHeight = m_connecter->getDesktopHeight();
    report.colorDepth = m_connecter->getColorDepth();
    report.codecBits = m_connecter->getCodec();
    report.updatesDrawn = m_surface->getFlushCount();
    report.failedUpdates = m_connecter->getFailedUpdateCount();
    report.drawingBudgetPeak =
        double(m_connecter->getGraphics()->getPeakDrawingShare()) / RDP::CDrawingBudget::kShareUnit;
    report.pixelsDrawn = m_surface->getPixelsDrawn();
    report.connectSeconds = std::chrono::duration<double>(returned - start).count();
    report.credentialPrompts = m_prompt.count();
    report.rssKbAtEnd = ResidentKb();
    return report;
}

}  // namespace QelTools
