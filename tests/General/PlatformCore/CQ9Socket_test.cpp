// The plain TCP and UDP socket classes over loopback.
#include "General/PlatformCore/CQ9Socket.h"
#include "General/PlatformCore/CQ9UDPSocket.h"

#include "General/PlatformCore/Sockets.h"
#include "General/PlatformCore/Sockets_helpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// Nothing listens on the port, so the connect fails. The object must then act as if never
// connected: descriptor -1, and each query gives an empty, zero or false answer.
TEST(CQ9Socket, FailedConnectLeavesNoSocket) {
    CQ9Socket s;
    EXPECT_FALSE(s.Connect(0, L"127.0.0.1", UnusedLoopbackPort(), 1, true, false, nullptr));
    EXPECT_FALSE(s.IsValid());
    EXPECT_EQ(-1, static_cast<int>(s));
    EXPECT_FALSE(s.Write("x", 1));
    // An odd start value shows that a failed GetPeerIp leaves the output parameter alone.
    int family = 1234;
    EXPECT_TRUE(s.GetPeerIp(&family).IsEmpty());
    EXPECT_EQ(1234, family);
    EXPECT_EQ(0u, s.GetPeerIpDWord());
    EXPECT_EQ(0, s.GetLocalPort());
    EXPECT_FALSE(s.IsSSL());
    EXPECT_FALSE(s.Pending());
}

TEST(CQ9Socket, ReceiveAppliesTheTimeOutOnlyWhenItDiffersFromTheCache) {
    LoopbackListener listener;
    CQ9Socket s;
    ASSERT_TRUE(s.Connect(2, L"127.0.0.1", listener.port(), 1, true, false, nullptr));
    EXPECT_EQ(-1, s.GetCachedTimeout());
    int server = listener.accept();
    ASSERT_TRUE(SocketWrite(server, "abcdef", 6));

    // The descriptor now has 5 seconds while the cache still says -1. Receive asks for 0, which
    // differs from -1, so it sets 0 and replaces the 5.
    SetSockRcvTimeout(s, 5);  // set behind the object's back, as the socket natives do
    char buffer[3];
    ASSERT_EQ(3, s.Receive(buffer, 3, 0));
    EXPECT_EQ(0, ReceiveTimeoutSeconds(s)) << "an unknown cache makes the first receive apply its value";
    // Now the cache holds 0 and the next Receive asks for 0 again, so the 7 set here survives. Six
    // bytes were sent and each call takes three, so neither has to wait.
    SetSockRcvTimeout(s, 7);
    ASSERT_EQ(3, s.Receive(buffer, 3, 0));
    EXPECT_EQ(7, ReceiveTimeoutSeconds(s)) << "an equal value sets nothing";

    EXPECT_EQ(listener.port(), s.GetPeerPort());
    // Both sides are in network byte order, so they are compared without conversion. Ports, in
    // contrast, are returned in host order, as the ntohs below shows.
    EXPECT_EQ(inet_addr("127.0.0.1"), s.GetPeerIpDWord());
    EXPECT_EQ(inet_addr("127.0.0.1"), s.GetLocalIpDWord());
    int family = 0;
    EXPECT_STREQ(L"127.0.0.1", s.GetLocalIp(&family).GetString());
    EXPECT_EQ(AF_INET, family);
    EXPECT_EQ(AF_INET, s.GetINetFamily());
    sockaddr_storage local;
    EXPECT_TRUE(s.GetSockAddrStorage(local));
    EXPECT_EQ(s.GetLocalPort(), ntohs(reinterpret_cast<sockaddr_in*>(&local)->sin_port));
    CloseSocket(&server);
}

TEST(CQ9Socket, ReceiveOnAnAdoptedDescriptorTimesOut) {
    LoopbackListener listener;
    int fd = ConnectTCPSocket(L"127.0.0.1", listener.port(), 1, true, false, true, nullptr, 0);
    int server = listener.accept();
    // From here the object owns fd, which is why only the server end is closed by hand.
    CQ9Socket s(fd);  // cache 0
    char c;
    const long long start = MonotonicMs();
    // The server sends nothing, so the call has to run into its limit. The value 1 differs from
    // the cached 0 and is therefore set on the descriptor and remembered.
    EXPECT_EQ(-1, s.Receive(&c, 1, 1));
    // The bound is 900 ms and not 1000, to allow for coarse timers.
    EXPECT_GE(MonotonicMs() - start, 900);
    EXPECT_EQ(1, ReceiveTimeoutSeconds(s));
    EXPECT_EQ(1, s.GetCachedTimeout());
    CloseSocket(&server);
}

TEST(CQ9Socket, DetachHandsTheDescriptorOver) {
    LoopbackListener listener;
    int fd = -1;
    {
        // The inner scope makes the destructor run before the check. After Detach the object holds
        // -1 and must leave fd open.
        CQ9Socket s;
        ASSERT_TRUE(s.Connect(0, L"127.0.0.1", listener.port(), 1, false, false, nullptr));
        fd = s.Detach();
        EXPECT_EQ(-1, static_cast<int>(s));
    }
    // F_GETFD fails with -1 on a closed descriptor, which makes it a simple test for being open.
    EXPECT_NE(-1, fcntl(fd, F_GETFD)) << "the destructor closed a detached descriptor";
    CloseSocket(&fd);
}

TEST(CQ9Socket, ConnectAndStartCloseWhatTheyReplace) {
    LoopbackListener listener;
    CQ9Socket s;
    ASSERT_TRUE(s.Connect(0, L"127.0.0.1", listener.port(), 1, false, false, nullptr));
    // Counted while the listener and one connection are open. Each replacement must give the same
    // count; a descriptor left behind would raise it by one. The listener never accepts here, so
    // the server side adds none.
    const int before = OpenDescriptorCount();
    ASSERT_TRUE(s.Connect(0, L"127.0.0.1", listener.port(), 1, false, false, nullptr));
    EXPECT_EQ(before, OpenDescriptorCount());
    int port = 0, err = -1;
    // Port 0 lets the system choose, and the choice comes back through port.
    ASSERT_TRUE(s.Start(L"srv", 0, &err, &port, L"127.0.0.1", 0));
    EXPECT_EQ(before, OpenDescriptorCount());
    EXPECT_NE(0, port);
    EXPECT_TRUE(s.Start(L"srv", 0, &err, &port, L"127.0.0.1", 9)) << "another family changes nothing";
    s.Close();
    // Just one below the count, because the refused family neither opened a socket nor closed the
    // listening one.
    EXPECT_EQ(before - 1, OpenDescriptorCount());
    // Close also returns the cache to unknown, so the next socket does not inherit a time-out it
    // never had.
    EXPECT_EQ(-1, s.GetCachedTimeout());
}

TEST(CQ9Socket, WaitForCloseDrainsUntilThePeerCloses) {
    LoopbackListener listener;
    CQ9Socket s;
    ASSERT_TRUE(s.Connect(0, L"127.0.0.1", listener.port(), 1, false, false, nullptr));
    int server = listener.accept();
    // The data is sent before the close, so WaitForClose has to read past these four bytes to
    // reach the end of the stream.
    ASSERT_TRUE(SocketWrite(server, "tail", 4));
    CloseSocket(&server);
    s.WaitForClose();  // returns: the peer closed
    char c;
    EXPECT_FALSE(s.Read(&c, 1, 1));
}

TEST(CQ9UDPSocket, MacTextToBytes) {
    struct {
        const wchar_t* text;
        unsigned char bytes[6];
    } cases[] = {
        {L"00-11-22-AA-BB-CC", {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
        {L"1-2-3-4-5-6-7", {1, 2, 3, 4, 5, 6}},
        {L"00:11:22:aa:bb:cc", {0x00, 0x11, 0x22, 0xAA, 0xBB, 0xCC}},
        {L"12-34", {0x12, 0x34, 0, 0, 0, 0}},
        {L"", {0, 0, 0, 0, 0, 0}},
        {L"zz-1ff", {0, 0xFF, 0, 0, 0, 0}},
    };
    // Dashes and colons both separate, a seventh group is ignored and absent groups become 0. In
    // "zz-1ff" the first group has no hex digits and gives 0, while 0x1FF keeps its low byte,
    // 0xFF.
    for (const auto& c : cases) {
        unsigned char out[6];
        // The filler shows that all six bytes are written, even for short or empty text.
        memset(out, 0x77, sizeof out);
        CQ9UDPSocket::GetMacBytes(CStringT<wchar_t, char>(c.text), out);
        EXPECT_EQ(0, memcmp(out, c.bytes, 6)) << CStringT<char, wchar_t>(c.text).GetString();
    }
    EXPECT_EQ(0xAB, CQ9UDPSocket::ParseHex(CStringT<wchar_t, char>(L"ab")));
    EXPECT_EQ(0, CQ9UDPSocket::ParseHex(CStringT<wchar_t, char>(L"xyz")));
}

TEST(CQ9UDPSocket, ReadsRecordTheSenderAndRepliesGoBack) {
    CQ9UDPSocket server, client;
    int err = -1, serverPort = 0, clientPort = 0;
    // Both sockets ask for port 0 and learn the chosen port through the output parameter, so the
    // test does not depend on a free fixed port.
    ASSERT_TRUE(server.create(L"s", 0, &err, &serverPort, L"127.0.0.1", 0));
    ASSERT_TRUE(client.create(L"c", 0, &err, &clientPort, L"127.0.0.1", 0));
    EXPECT_EQ(inet_addr("127.0.0.1"), server.GetLocalIpDWord()) << "the address word, not the port";
    EXPECT_EQ(serverPort, server.GetLocalPort());

    ASSERT_TRUE(client.Write("hello", 5, L"127.0.0.1", serverPort));
    char buffer[16];
    int error = 0;
    // This read stores the sender as the peer. The checks below and reply depend on it, since
    // reply takes no address.
    ASSERT_EQ(5, server.Read(buffer, sizeof buffer, &error));
    EXPECT_EQ(clientPort, server.GetPeerPort());
    EXPECT_TRUE(server.IsLocalClient());
    EXPECT_STREQ(L"127.0.0.1", server.GetPeerIp().GetString());
    ASSERT_TRUE(server.reply("back", 4));
    sockaddr_storage from;
    // This overload fills an address structure supplied by the caller.
    ASSERT_EQ(4, client.Read(buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&from), sizeof from));
    EXPECT_EQ(0, memcmp(buffer, "back", 4));
}

TEST(CQ9UDPSocket, ConnectOnlyResolvesThePeer) {
    CQ9UDPSocket s;
    ASSERT_TRUE(s.Connect(L"::1", 4000, 2)) << "IPv4 first, then IPv6";
    EXPECT_EQ(4000, s.GetPeerPort());
    EXPECT_STREQ(L"::1", s.GetPeerIp().GetString());
    // Only the peer address was stored and no socket was opened, so the reply below has no
    // descriptor to send through.
    EXPECT_EQ(-1, static_cast<int>(s));
    EXPECT_FALSE(s.Connect(L"127.0.0.1", 1, 5));
    EXPECT_FALSE(s.reply("x", 1));
}

TEST(CQ9UDPSocket, BroadcastTurnsTheOptionOnOnce) {
    CQ9UDPSocket receiver, sender;
    int err = -1, port = 0;
    ASSERT_TRUE(receiver.create(L"r", 0, &err, &port, L"127.0.0.1", 0));
    // A caller that does not need the port may pass null for it.
    ASSERT_TRUE(sender.create(L"s", 0, &err, nullptr, L"127.0.0.1", 0));
    char data[] = "magic";
    // The loopback address stands in for a broadcast address, so the datagram arrives at the
    // receiver in this process.
    ASSERT_TRUE(sender.sendbroadcast(data, 5, port, inet_addr("127.0.0.1")));
    int on = 0;
    socklen_t size = sizeof on;
    getsockopt(sender, SOL_SOCKET, SO_BROADCAST, &on, &size);
    EXPECT_EQ(1, on);
    // The second send finds the option already on and must still work; the two reads below collect
    // one datagram each.
    ASSERT_TRUE(sender.sendbroadcast(data, 5, port, inet_addr("127.0.0.1")));
    char buffer[8];
    int error = 0;
    EXPECT_EQ(5, receiver.Read(buffer, sizeof buffer, &error));
    EXPECT_EQ(5, receiver.Read(buffer, sizeof buffer, &error));
    CQ9UDPSocket none;
    EXPECT_FALSE(none.sendbroadcast(data, 5, port));
}

}  // namespace
