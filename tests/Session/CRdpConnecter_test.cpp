// The connection object: error info and its first-error rule, aborting, monitors, the CredSSP
// mapping, and how a PDU reaches the transport.
#include <gtest/gtest.h>

#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/RdpPacket/MCSDomainPDUs.h"
#include "Session/RdpPacket/VChannelData.h"
#include "Session/SessionFakes.h"
#include "Session/SessionPdu_helpers.h"

using qeltest::Bytes;
using qeltest::Hex;
using RDP::CRdpConnecter;

TEST(Connecter, ErrorInfoFirstFailureWins) {
    CRdpConnecter c;
    EXPECT_EQ(c.getDisconnectReason(), 0xFFFFFFFFu);
    EXPECT_FALSE(c.setErrorInfoEx(0x10004)) << "nothing is recorded before a connection starts";
    EXPECT_EQ(c.getErrorInfo(), 0xFFFFFFFFu);

    c.setErrorInfo(0);  // a connection starts
    EXPECT_STREQ(c.getErrorReason(), "");
    // The reason travels with the code it came with: a refused first-wins call keeps the old one.
    struct Step {
        bool overwrite;
        unsigned code;
        const char* reason;
        unsigned after;
        const char* reasonAfter;
    } steps[] = {
        {false, 0x10004, "update", 0x10004, "update"},
        {false, 0x10003, "read", 0x10004, "update"},
        {true, 0x10005, "write", 0x10005, "write"},
        {false, 0x20001, "header", 0x10005, "write"},
        {true, 0, nullptr, 0, ""},
        {false, 0x20007, nullptr, 0x20007, ""},
    };
    for (const Step& s : steps) {
        if (s.overwrite) {
            c.setErrorInfo(s.code, s.reason);
        } else {
            c.setErrorInfoEx(s.code, s.reason);
        }
        EXPECT_EQ(c.getErrorInfo(), s.after) << std::hex << s.code;
        EXPECT_STREQ(c.getErrorReason(), s.reasonAfter) << std::hex << s.code;
    }
}

TEST(Connecter, AbortConnection) {
    qeltest::FakeSocket socket;
    CRdpConnecter c(socket);
    c.setErrorInfo(0);
    c.AbortConnection(0xFFFFFFFF);
    EXPECT_EQ(socket.closes.load(), 1);
    EXPECT_EQ(c.getErrorInfo(), 0u) << "0xFFFFFFFF only closes the transport";
    c.AbortConnection(0x10004);
    EXPECT_EQ(socket.closes.load(), 1) << "a closed transport is not closed again";
    EXPECT_EQ(c.getErrorInfo(), 0x10004u);

    // Closed for the end the client asked for: a channel that fails on that close records nothing.
    qeltest::FakeSocket other;
    CRdpConnecter d(other);
    d.setErrorInfo(0);
    d.NoteDisconnectRequest();
    d.CloseTransport();
    d.AbortConnection(0x10004);
    EXPECT_EQ(other.closes.load(), 1);
    EXPECT_EQ(d.getErrorInfo(), 0u);

    // Closed by the platform's forced close: the same.
    qeltest::FakeSocket third;
    CRdpConnecter e(third);
    e.setErrorInfo(0);
    e.ForceClose();
    e.AbortConnection(0x10004, "a channel's answer not sent");
    EXPECT_EQ(e.getErrorInfo(), 0u) << e.getErrorReason();
}

TEST(Connecter, StatusAndInitialisedFlag) {
    qeltest::FakeGraphics graphics;
    CRdpConnecter c;
    c.setUserGraphics(&graphics);
    c.setInitialized(1);
    EXPECT_EQ(c.getStatus(), CRdpConnecter::Status::Active);
    c.setStatus(CRdpConnecter::Status::Deactivated);
    c.setInitialized(0);
    EXPECT_EQ(c.getStatus(), CRdpConnecter::Status::Deactivated);
    EXPECT_EQ(graphics.inputStates, (std::vector<int>{1, 0}));
    c.setServerStatusInfo(0x401);
    EXPECT_EQ(graphics.statuses, (std::vector<unsigned>{0x401}));
}

// Initialised, so only the missing seamless channel can refuse: nothing is sent and the platform is
// told it cannot (the channel's own side is in the seamless tests).
TEST(Connecter, KeyboardNotificationsNeedTheSeamlessChannel) {
    qeltest::ActiveConnection active;
    ASSERT_TRUE(active.connecter.isInitialized());
    EXPECT_EQ(active.connecter.CanDisableKeyboardNotifications(), 0);
    EXPECT_EQ(active.connecter.DisableKeyboardNotifications(1), 0);
    EXPECT_TRUE(active.sent().empty());
}

TEST(Connecter, MonitorWidthsAddUpToAMultipleOfFour) {
    qeltest::FakeGraphics graphics;
    CRdpConnecter c;
    c.setUserGraphics(&graphics);
    RDP::CRdpMonitor out[RDP::IRdpGraphics::kMaxMonitors];

    graphics.monitors = {{0, 0, 1024, 768, 1}, {1024, 0, 1023, 768, 0}};
    ASSERT_EQ(c.getMonitorsInfo(out), 2u);
    EXPECT_EQ(out[0].width, 1024);
    EXPECT_EQ(out[1].width, 1020);

    // The rightmost is the one with the greatest right edge, the first among equals.
    graphics.monitors = {{1000, 0, 501, 768, 0}, {0, 0, 1000, 768, 1}, {500, 0, 1001, 768, 0}};
    ASSERT_EQ(c.getMonitorsInfo(out), 3u);
    EXPECT_EQ(out[0].width, 499) << "sum 2502: the first of two equal right edges gives up 2";
    EXPECT_EQ(out[2].width, 1001);

    graphics.monitors = {{0, 0, 1024, 768, 1}};
    ASSERT_EQ(c.getMonitorsInfo(out), 1u);
    EXPECT_EQ(out[0].width, 1024);

    // More than the array holds: reported as it is, nothing adjusted past the array.
    graphics.monitors.assign(16, RDP::CRdpMonitor{0, 0, 101, 100, 0});
    graphics.reportedCount = 40;
    EXPECT_EQ(c.getMonitorsInfo(out), 40u);
    EXPECT_EQ(out[0].width, 101);
}

TEST(Connecter, CredSspStatusMapping) {
    struct Case {
        unsigned ntstatus;
        unsigned code;
    } cases[] = {
        {0xC000006F, 0x1000C}, {0xC0000247, 0x1000C}, {0xC0000071, 0x10009}, {0xC0000224, 0x10009},
        {0xC0000072, 0x1000A}, {0xC0000155, 0x1000D}, {0xC000015B, 0x1000D}, {0xC000018B, 0x1000E},
        {0xC000018D, 0x1000E}, {0xC000018E, 0x1000F}, {0xC0000190, 0x1000E}, {0xC0000198, 0x1000E},
        {0xC000019B, 0x1000E}, {0xC0000234, 0x1000B}, {0xC000006D, 0x1000F}, {0, 0x1000F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(CRdpConnecter::MapCredSSPErrorCodeToRDPErrorCode(c.ntstatus), c.code) << std::hex << c.ntstatus;
    }
}

TEST(Connecter, SendWritesWholePdusOrRecordsTheFailure) {
    qeltest::FakeSocket socket;
    CRdpConnecter c(socket);
    c.setErrorInfo(0);
    RDP::RdpPacket::MCSAttachUserRequest attach;
    ASSERT_EQ(attach.Send(&c, 0), 1);
    ASSERT_EQ(socket.sent().size(), 1u);
    EXPECT_EQ(socket.sent()[0], Hex("03 00 00 08 02 F0 80 28"));

    // A short write is as bad as a failed one: the stream is out of step.
    socket.mode = qeltest::FakeSocket::WriteShort;
    EXPECT_EQ(attach.Send(&c, 0), 0);
    EXPECT_EQ(c.getErrorInfo(), 0x10005u);

    c.setErrorInfo(0x20005);
    socket.mode = qeltest::FakeSocket::WriteFails;
    EXPECT_EQ(attach.Send(&c, 0), 0);
    EXPECT_EQ(c.getErrorInfo(), 0x10005u) << "a failed write overwrites";

    // A write that fails because the engine closed the transport to end the session is that end's
    // doing: the recorded end stays.
    c.setErrorInfo(0x20040);
    c.CloseTransport();
    EXPECT_EQ(attach.Send(&c, 0), 0);
    EXPECT_EQ(c.getErrorInfo(), 0x20040u);

    // A PDU that cannot be built is not sent and not reported as sent.
    socket.mode = qeltest::FakeSocket::WriteAll;
    socket.clear();
    const Bytes chunk(1601, 0);
    RdpReader data(chunk.data(), chunk.size());
    RDP::RdpPacket::VChannelData oversize(3, 1601, &data, 1601);
    EXPECT_EQ(oversize.Send(&c, 1004), 0);
    EXPECT_TRUE(socket.sent().empty());

    // Nor is a PDU without a transport.
    CRdpConnecter unplugged;
    EXPECT_EQ(attach.Send(&unplugged, 0), 0);
}

TEST(Connecter, PduWrittenBeforeTheAttachUserConfirmCarriesUserChannel1001) {
    qeltest::FakeSocket socket;
    CRdpConnecter c(socket);
    c.getIOChannel()->setChannelId(1003);
    const Bytes payload = Hex("AA");
    RdpReader data(payload.data(), payload.size());
    RDP::RdpPacket::VChannelData pdu(3, 1, &data, 1);
    ASSERT_EQ(pdu.Send(&c, 0), 1);
    const Bytes wire = socket.sent().at(0);
    EXPECT_EQ(Bytes(wire.begin() + 7, wire.begin() + 12), Hex("64 00 00 03 EB"));
}
