// How a session's end is reported: a stream cut inside a PDU is a read failure however it closes,
// the server's reason is kept and its end without one is told apart from a clean end (whether or not
// the transport still calls itself connected once its stream ended), a read
// time-out ends the connection sequence but not an active session, a write that finds the peer
// gone leaves the end to what the peer sent before, and the application's own end of the transport is
// the end it chose.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>

#include "Session/CRdpConnecter.h"
#include "Session/IOScripts_helpers.h"
#include "Utils/ErrorInfo.h"
#include "Session/SessionPdu_helpers.h"
#include "tests/Session/ScriptedServer_helpers.h"

using namespace qeltest;
using RDP::ErrorInfo;

namespace {

const unsigned kReadFailed = ErrorInfo::ReadFailed;
const unsigned kNoConfirm = ErrorInfo::NoConnectionConfirm;
const Bytes kUserRequestedUltimatum = {0x21, 0x80};

Bytes ServerErrorInfo(uint32_t code) { return IoData(ShareDataPdu(47, Le32(code))); }

Bytes Cut(Bytes pdu, size_t missing) {
    pdu.resize(pdu.size() - missing);
    return pdu;
}

// Runs out of time on the next reads, once the session is active or at once.
class SlowTransport : public ScriptedTransport {
public:
    using ScriptedTransport::ScriptedTransport;
    int Receive(const RdpBuffer* buffer, unsigned length) override {
        if (timeouts > 0 && (!whenActive || connecter->isInitialized())) {
            --timeouts;
            return kReceiveTimedOut;
        }
        return ScriptedTransport::Receive(buffer, length);
    }
    RDP::CRdpConnecter* connecter = nullptr;
    int timeouts = 0;
    bool whenActive = true;
};

// The peer is gone once the client sent its Client Info: every later write finds it so, while what
// it sent before is still read.
class GoneTransport : public ScriptedTransport {
public:
    using ScriptedTransport::ScriptedTransport;
    int Send(const RdpReader* data, unsigned length) override {
        if (connecter->getPhase() == RDP::CRdpConnecter::Phase::Session) {
            ++writesAfterGone;
            return kSendPeerClosed;
        }
        return ScriptedTransport::Send(data, length);
    }
    RDP::CRdpConnecter* connecter = nullptr;
    int writesAfterGone = 0;
};

// Calls itself not connected from the moment its stream ended, as a transport may that sees the
// peer's close: only the engine's own close makes an end this side's.
class EndsDisconnectedTransport : public ScriptedTransport {
public:
    using ScriptedTransport::ScriptedTransport;
    int IsConnected() const override { return ended ? 0 : ScriptedTransport::IsConnected(); }
    int Receive(const RdpBuffer* buffer, unsigned length) override {
        const int n = ScriptedTransport::Receive(buffer, length);
        if (n <= 0) ended = true;
        return n;
    }
    std::atomic<bool> ended{false};
};

// The application that supplied the transport ends the connection itself: at the client's first
// write in phase, or, without one, where the server's script ends. From then on its writes and reads
// answer as that end does.
class ApplicationEndsTransport : public ScriptedTransport {
public:
    static constexpr const char* kReason = "the application ended it";
    ApplicationEndsTransport(Bytes script, const RDP::CRdpConnecter& connecter, int phase, int received)
        : ScriptedTransport({std::move(script)}), m_connecter(connecter), m_phase(phase), m_received(received) {}
    int Send(const RdpReader* data, unsigned length) override {
        if (static_cast<int>(m_connecter.getPhase()) == m_phase) m_ended = true;
        return m_ended ? kSendEndedByApplication : ScriptedTransport::Send(data, length);
    }
    int Receive(const RdpBuffer* buffer, unsigned length) override {
        const int n = m_ended ? 0 : ScriptedTransport::Receive(buffer, length);
        if (n > 0) return n;
        m_ended = true;
        return m_received;
    }
    bool EndedByApplication(int* received, const char** reason) const override {
        if (!m_ended) return false;
        *received = m_received;
        *reason = kReason;
        return true;
    }

protected:
    void End() { m_ended = true; }

private:
    const RDP::CRdpConnecter& m_connecter;
    const int m_phase;
    const int m_received;
    std::atomic<bool> m_ended{false};
};

// The application ends its socket in the TLS handshake, right after it, or at the first read after
// it (CredSSP's).
enum class Mode { InHandshake, AfterHandshake, AtTheNextRead };
class HandshakeEndsTransport : public ApplicationEndsTransport {
public:
    HandshakeEndsTransport(Bytes script, const RDP::CRdpConnecter& connecter, Mode mode)
        : ApplicationEndsTransport(std::move(script), connecter, -2, 0), m_mode(mode) {
        tlsResult = 1;
        tlsKey = Bytes(32, 0x42);
    }
    int InitTLS() override {
        if (m_mode == Mode::InHandshake) {
            End();
            return 0;
        }
        const int up = ApplicationEndsTransport::InitTLS();
        if (m_mode == Mode::AfterHandshake) End();
        return up;
    }

private:
    const Mode m_mode;
};

// The platform's Cancel at one point of the connection, made on the receive thread where a forced
// close from another thread would find it: at the first write, in the TLS handshake, or at the
// first read once `when` holds.
class CancellingTransport : public ScriptedTransport {
public:
    using ScriptedTransport::ScriptedTransport;
    enum class At { Nowhere, FirstWrite, Handshake, Read };
    int Send(const RdpReader* data, unsigned length) override {
        if (at == At::FirstWrite) return Cancel(), -1;
        return ScriptedTransport::Send(data, length);
    }
    int InitTLS() override {
        if (at == At::Handshake) return Cancel(), 0;
        return ScriptedTransport::InitTLS();
    }
    int Receive(const RdpBuffer* buffer, unsigned length) override {
        if (at == At::Read && when(*connecter)) Cancel();
        return ScriptedTransport::Receive(buffer, length);
    }
    RDP::CRdpConnecter* connecter = nullptr;
    At at = At::Nowhere;
    std::function<bool(const RDP::CRdpConnecter&)> when;

private:
    void Cancel() {
        at = At::Nowhere;
        connecter->ForceClose();
    }
};

// The platform's Cancel lands while the receive thread hands it the server's status.
class CancellingSurface : public FakeGraphics {
public:
    void SetServerStatusInfo(unsigned status) override {
        FakeGraphics::SetServerStatusInfo(status);
        connecter->ForceClose();
    }
    RDP::CRdpConnecter* connecter = nullptr;
};

struct SlowSession : TestConnection {
    explicit SlowSession(Bytes script) : transport({std::move(script)}) {
        transport.connecter = &connecter;
        connecter.setSocket(&transport);
    }
    SlowTransport transport;
};

}  // namespace

TEST(SessionEnd, WhatTheEndReports) {
    // A pointer position, which any surface takes: an order the test surface never announced would
    // end the session with 0x20005 on the graphics loop, racing the stream's end.
    const Bytes update = FastPathPdu(FastPathUpdate(8, 0, {10, 0, 10, 0}));
    struct Case {
        const char* what;
        Bytes script;
        unsigned expected;
    } cases[] = {
        {"the server closes an active session", Concat({ServerUpToLicensing(), Activation(), update}),
         ErrorInfo::EndedByServer},
        {"Deactivate All, then the close", Concat({ServerUpToLicensing(), Activation(), IoData(DeactivateAll())}),
         ErrorInfo::EndedByServer},
        {"logoff: its error info, then the user-requested ultimatum",
         Concat({ServerUpToLicensing(), Activation(), ServerErrorInfo(0xC), DataTpdu(kUserRequestedUltimatum)}), 0xC},
        {"another connection took over, then the close",
         Concat({ServerUpToLicensing(), Activation(), ServerErrorInfo(0x5)}), 0x5},
        {"a Shutdown Denied the client never asked for",
         Concat({ServerUpToLicensing(), Activation(), IoData(ShareDataPdu(37, {}))}), ErrorInfo::EndedByServer},
        {"its error info, then a Shutdown Denied",
         Concat({ServerUpToLicensing(), Activation(), ServerErrorInfo(0x3), IoData(ShareDataPdu(37, {}))}), 0x3},
        {"an ultimatum without a reason during the sequence",
         Concat({ServerUpToClientInfo(), DataTpdu(kUserRequestedUltimatum)}), ErrorInfo::EndedByServer},
        {"half a fast-path PDU, then an orderly close",
         Concat({ServerUpToLicensing(), Activation(), Cut(update, 5)}), kReadFailed},
        {"half a share PDU, then an orderly close",
         Concat({ServerUpToLicensing(), Activation(), Cut(ServerErrorInfo(0x5), 3)}), kReadFailed},
        {"half the Connection Confirm", Cut(ConfirmSelecting(0), 4), kNoConfirm},
    };
    for (const Case& c : cases) {
        ScriptedSession s({c.script});
        EXPECT_EQ(s.connecter.Connect(), 0) << c.what;
        EXPECT_EQ(s.connecter.getErrorInfo(), c.expected) << c.what;

        TestConnection base;
        EndsDisconnectedTransport transport({c.script});
        base.connecter.setSocket(&transport);
        EXPECT_EQ(base.connecter.Connect(), 0) << c.what << ", the transport disconnected at its end";
        EXPECT_EQ(base.connecter.getErrorInfo(), c.expected)
            << c.what << ", the transport disconnected at its end: " << base.connecter.getErrorReason();
    }
}

TEST(SessionEnd, AWriteThatFindsThePeerGoneLeavesTheEndToItsStream) {
    // The client answers the Demand Active (and the Shutdown Denied) after the server has gone.
    struct Case {
        const char* what;
        Bytes script;
        unsigned expected;
    } cases[] = {
        {"a Shutdown Denied the client never asked for, then the close",
         Concat({ServerUpToLicensing(), Activation(), IoData(ShareDataPdu(37, {}))}), ErrorInfo::EndedByServer},
        {"its error info, then the ultimatum",
         Concat({ServerUpToLicensing(), Activation(), ServerErrorInfo(0x3), DataTpdu(kUserRequestedUltimatum)}), 0x3},
        {"Deactivate All, then the close", Concat({ServerUpToLicensing(), Activation(), IoData(DeactivateAll())}),
         ErrorInfo::EndedByServer},
        {"no end of its own: the write failure", Concat({ServerUpToLicensing(), Activation()}),
         ErrorInfo::WriteFailed},
        {"no end of its own and half a PDU", Concat({ServerUpToLicensing(), Activation(), Cut(ServerErrorInfo(5), 3)}),
         kReadFailed},
    };
    for (const Case& c : cases) {
        TestConnection base;
        GoneTransport transport({c.script});
        transport.connecter = &base.connecter;
        base.connecter.setSocket(&transport);
        EXPECT_EQ(base.connecter.Connect(), 0) << c.what;
        EXPECT_GE(transport.writesAfterGone, 5) << c.what << ": the activation's answers";
        EXPECT_EQ(base.connecter.getErrorInfo(), c.expected) << c.what << ": " << base.connecter.getErrorReason();
    }
}

TEST(SessionEnd, TheApplicationsOwnEndOfTheTransportIsTheEndItChose) {
    using Phase = RDP::CRdpConnecter::Phase;
    const Bytes script = Concat({ServerUpToLicensing(), Activation(), ServerErrorInfo(0x5)});
    const Bytes active = Concat({ServerUpToLicensing(), Activation()});
    const int atScriptEnd = -1;
    struct Case {
        const char* what;
        Bytes script;
        int phase;
        int received;
        unsigned expected;
    } cases[] = {
        // A write that meets it fails without being a failed write (0x10005).
        {"at the Connection Request", script, Phase::Negotiation, 0, kNoConfirm},
        {"at a channel join", script, Phase::ChannelJoin, 0, kReadFailed},
        {"at the Confirm Active, not active yet", script, Phase::Session, 0, kReadFailed},
        {"once active, orderly", active, atScriptEnd, 0, ErrorInfo::EndedByServer},
        {"once active, broken", active, atScriptEnd, -1, kReadFailed},
    };
    for (const Case& c : cases) {
        TestConnection base;
        ApplicationEndsTransport transport(c.script, base.connecter, c.phase, c.received);
        base.connecter.setSocket(&transport);
        EXPECT_EQ(base.connecter.Connect(), 0) << c.what;
        EXPECT_EQ(base.connecter.getErrorInfo(), c.expected) << c.what << ": " << base.connecter.getErrorReason();
        EXPECT_STREQ(base.connecter.getErrorReason(), ApplicationEndsTransport::kReason) << c.what;
    }
}

TEST(SessionEnd, TheApplicationsEndInTheTlsHandshakeAndCredSspNamesItsNative) {
    // The handshake it cuts short keeps its own code; CredSSP's write or read that meets it is the
    // stage's 0x10003, not a failed write or read of CredSSP's own.
    const struct {
        const char* what;
        Mode mode;
        uint32_t protocols;
        unsigned expected;
    } cases[] = {
        {"in the TLS handshake", Mode::InHandshake, 1, ErrorInfo::TlsFailed},
        {"at CredSSP's first write", Mode::AfterHandshake, 2, kReadFailed},
        {"at CredSSP's first read", Mode::AtTheNextRead, 2, kReadFailed},
    };
    for (const auto& c : cases) {
        TestConnection base(c.protocols);
        HandshakeEndsTransport transport(ConfirmSelecting(c.protocols), base.connecter, c.mode);
        base.connecter.setSocket(&transport);
        EXPECT_EQ(base.connecter.Connect(), 0) << c.what;
        EXPECT_EQ(base.connecter.getErrorInfo(), c.expected) << c.what << ": " << base.connecter.getErrorReason();
        EXPECT_STREQ(base.connecter.getErrorReason(), ApplicationEndsTransport::kReason) << c.what;
    }
}

TEST(SessionEnd, ReadTimeOuts) {
    // Active: a quiet desktop is waited for, and what comes later is still handled.
    SlowSession idle(Concat({ServerUpToLicensing(), Activation(), ServerErrorInfo(0x5)}));
    idle.transport.timeouts = 3;
    EXPECT_EQ(idle.connecter.Connect(), 0);
    EXPECT_EQ(idle.transport.timeouts, 0);
    EXPECT_EQ(idle.connecter.getErrorInfo(), 0x5u) << "the server's reason, read after the time-outs";

    // Before that, each step must be answered in time.
    SlowSession early(Concat({ServerUpToLicensing(), Activation()}));
    early.transport.timeouts = 1;
    early.transport.whenActive = false;
    EXPECT_EQ(early.connecter.Connect(), 0);
    EXPECT_EQ(early.connecter.getErrorInfo(), unsigned{ErrorInfo::ConnectTimedOut});
    EXPECT_EQ(early.connecter.getStatus(), RDP::CRdpConnecter::Status::ConnectionRequested);
}

TEST(SessionEnd, ThisSidesCloseBeforeTheSessionWentActiveKeepsTheStagesCodeAndSaysWhose) {
    using At = CancellingTransport::At;
    using Phase = RDP::CRdpConnecter::Phase;
    using Status = RDP::CRdpConnecter::Status;
    const char* const kBefore = "the client closed the connection before the session went active: ";
    const struct {
        const char* what;
        Bytes script;
        uint32_t protocols;
        At at;
        std::function<bool(const RDP::CRdpConnecter&)> when;
        unsigned code;
        std::string reason;
    } cases[] = {
        {"the Connection Request", ConfirmSelecting(0), 0, At::FirstWrite, nullptr, ErrorInfo::WriteFailed,
         std::string(kBefore) + "Connection Request"},
        {"the Connection Confirm", {}, 0, At::Read, [](const RDP::CRdpConnecter& c) {
             return c.getStatus() == Status::ConnectionRequested;
         }, kNoConfirm, std::string(kBefore) + "Connection Confirm"},
        {"the TLS handshake", ConfirmSelecting(1), 1, At::Handshake, nullptr, ErrorInfo::TlsFailed,
         std::string(kBefore) + "TLS handshake"},
        {"the MCS connection", ConfirmSelecting(0), 0, At::Read, [](const RDP::CRdpConnecter& c) {
             return c.getPhase() == Phase::McsConnect;
         }, kReadFailed, std::string(kBefore) + "MCS connection"},
        {"licensing", ServerUpToLicensing(), 0, At::Read, [](const RDP::CRdpConnecter& c) {
             return c.getPhase() == Phase::Session;
         }, kReadFailed, std::string(kBefore) + "licensing and capability exchange"},
        // Once active it is this side's clean end, whatever the read answers or leaves of a PDU.
        {"the active session", Concat({ServerUpToLicensing(), Activation()}), 0, At::Read,
         [](const RDP::CRdpConnecter& c) { return c.isInitialized() != 0; }, 0, "the client closed the connection"},
        {"the active session, half a PDU read",
         Concat({ServerUpToLicensing(), Activation(), Cut(ServerErrorInfo(5), 3)}), 0, At::Read, [](const RDP::CRdpConnecter& c) { return c.isInitialized() != 0; }, 0,
         "the client closed the connection"},
        // A handshake that fails on its own says so.
        {"no Cancel: the TLS handshake fails", ConfirmSelecting(1), 1, At::Nowhere, nullptr, ErrorInfo::TlsFailed,
         "TLS handshake"},
    };
    for (const auto& c : cases) {
        TestConnection base(c.protocols);
        CancellingTransport transport({c.script});
        transport.connecter = &base.connecter;
        transport.at = c.at;
        transport.when = c.when;
        base.connecter.setSocket(&transport);
        EXPECT_EQ(base.connecter.Connect(), c.code == 0 ? 1 : 0) << c.what;
        EXPECT_EQ(base.connecter.getErrorInfo(), c.code) << c.what;
        EXPECT_EQ(base.connecter.getErrorReason(), c.reason) << c.what;
    }
}

TEST(SessionEnd, NothingReadAfterThisSidesCloseIsHandled) {
    // The Cancel lands while the Server Status Info is handled; behind it, in the same read, what
    // would otherwise end the session its own way.
    const struct {
        const char* what;
        Bytes behind;
    } cases[] = {
        {"its error info", ServerErrorInfo(0x5)},
        {"a malformed share PDU", IoData(ShareDataPdu(31, {2, 0, 0xEA, 0x03}))},
        {"a fast-path update longer than its PDU", {0x00, 0x07, 0x00, 0x0A, 0x00, 1, 2}},
        {"a Deactivate All", IoData(DeactivateAll())},
    };
    for (const auto& c : cases) {
        TestConnection base;
        CancellingSurface surface;
        surface.connecter = &base.connecter;
        base.connecter.setUserGraphics(&surface);
        ScriptedTransport transport(
            {Concat({ServerUpToLicensing(), Activation(), IoData(ShareDataPdu(54, Le32(0x401))), c.behind})});
        base.connecter.setSocket(&transport);
        EXPECT_EQ(base.connecter.Connect(), 1) << c.what;
        EXPECT_EQ(surface.statuses, std::vector<unsigned>{0x401}) << c.what;
        EXPECT_EQ(base.connecter.getErrorInfo(), 0u) << c.what << ": " << base.connecter.getErrorReason();
        EXPECT_STREQ(base.connecter.getErrorReason(), "the client closed the connection") << c.what;
        base.connecter.setUserGraphics(nullptr);
    }
}
