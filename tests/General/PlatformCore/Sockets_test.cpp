// Socket functions over loopback (127.0.0.1 and ::1 only).
#include "General/PlatformCore/Sockets.h"

#include "General/PlatformCore/IPAddress.h"
#include "General/PlatformCore/Sockets_helpers.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/tcp.h>
#include <string>
#include <unistd.h>
#include <cwchar>

namespace {

// A name the resolver refuses without asking any server (a label longer than 63 bytes): tests
// never send a query off this machine.
const std::wstring kUnresolvable = std::wstring(70, L'a') + L".invalid";

// A connected pair over loopback: client made by ConnectTCPSocket, server end accepted.
struct Connection {
    // Declared first because the constructor needs its port; members are destroyed after the
    // destructor body, so the listener closes after both ends.
    LoopbackListener listener;
    int client = -1;
    int server = -1;
    Connection() {
        // The kernel completes the handshake from the listen queue, so this connect returns before
        // accept is called and one thread can do both in turn.
        client = ConnectTCPSocket(L"127.0.0.1", listener.port(), 1, true, false, true, nullptr, 0);
        server = listener.accept();
    }
    ~Connection() {
        CloseSocket(&client);
        CloseSocket(&server);
    }
};

TEST(Sockets, LibraryLoadIgnoresSigpipe) {
    struct sigaction current;
    // The disposition is read before this test calls InitSockets, so the ignore has to be in place
    // without that call.
    ASSERT_EQ(0, sigaction(SIGPIPE, nullptr, &current));
    EXPECT_EQ(SIG_IGN, current.sa_handler);
    EXPECT_EQ(0, InitSockets());
}

// A quiet session relies on keep-alive, not on a read time-out, to find a peer that went away.
void ExpectKeepAlive(int fd) {
    int on = 0, idle = 0, interval = 0, probes = 0;
    socklen_t size = sizeof on;
    // An ASSERT in a helper returns only from the helper; the calling test goes on after it.
    ASSERT_EQ(0, getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &size));
    // getsockopt writes the length it used back into size, so size is set again before the next
    // option.
    size = sizeof idle;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, &size);
    size = sizeof interval;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, &size);
    size = sizeof probes;
    getsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, &size);
    EXPECT_EQ(1, on);
    EXPECT_EQ(kKeepAliveIdleSec, idle);
    EXPECT_EQ(kKeepAliveIntervalSec, interval);
    EXPECT_EQ(kKeepAliveProbes, probes);
}

TEST(Sockets, ConnectsWithLingerAndNoDelayAndReadsExactly) {
    Connection c;
    ASSERT_NE(-1, c.client);
    ASSERT_NE(-1, c.server);
    int nodelay = 0;
    socklen_t size = sizeof nodelay;
    getsockopt(c.client, IPPROTO_TCP, TCP_NODELAY, &nodelay, &size);
    EXPECT_EQ(1, nodelay);
    linger l = {0, 0};
    size = sizeof l;
    getsockopt(c.client, SOL_SOCKET, SO_LINGER, &l, &size);
    EXPECT_EQ(1, l.l_onoff);
    EXPECT_EQ(3, l.l_linger);
    EXPECT_EQ(O_NONBLOCK & fcntl(c.client, F_GETFL), 0) << "the connected descriptor blocks again";
    ExpectKeepAlive(c.client);

    // TCP keeps no message boundaries: the writes of 4 and 6 bytes must satisfy one read of
    // exactly 10, whether they arrive together or apart.
    ASSERT_TRUE(SocketWrite(c.server, "abcd", 4));
    ASSERT_TRUE(SocketWrite(c.server, "efghij", 6));
    char buffer[10];
    ASSERT_TRUE(SocketRead(c.client, buffer, 10, 1, 0));
    EXPECT_EQ(0, memcmp(buffer, "abcdefghij", 10));
    EXPECT_TRUE(IsLocalConnection(c.client));
    sockaddr_storage local, peer;
    ASSERT_TRUE(GetLocalSocketInfo(c.client, &local));
    ASSERT_TRUE(GetPeerSocketInfo(c.client, &peer));
    // An accepted connection keeps the listening port at the server's end, so the client's peer
    // port equals the listener's.
    EXPECT_EQ(c.listener.port(), GetPortFromSockAddr(peer));
    EXPECT_EQ(GetSocketPort(c.client, false), GetPortFromSockAddr(local));
    EXPECT_EQ(inet_addr("127.0.0.1"), GetSocketIpDWord(c.client, true));
}

TEST(Sockets, RefusedPortFailsAndLeaksNothing) {
    const int port = UnusedLoopbackPort();
    // The count includes the directory entries "." and ".." and the descriptor that lists the
    // directory. These are the same in both calls, so only the difference means anything. It is
    // taken after UnusedLoopbackPort has closed its own socket.
    const int before = OpenDescriptorCount();
    EXPECT_EQ(-1, ConnectTCPSocket(L"127.0.0.1", port, 1, true, false, true, nullptr, 2));
    EXPECT_EQ(before, OpenDescriptorCount());

    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in to;
    ASSERT_TRUE(FillSockAddrIPV4(to, L"127.0.0.1", port));
    // Cleared so that the value checked below has to come from timedconnect.
    errno = 0;
    EXPECT_EQ(-1, timedconnect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to, 1));
    EXPECT_EQ(ECONNREFUSED, errno);
    close(fd);
}

// An abort before the connect's first attempt (or between two) stands: no attempt begins on the slot,
// so the server sees no connection and nothing is left open.
TEST(Sockets, AnAbortBeforeTheAttemptEndsTheConnect) {
    LoopbackListener listener;
    const int before = OpenDescriptorCount();
    int slot = -1;
    // Nothing has been published in the slot yet, so the abort has no descriptor to close and
    // leaves the mark kConnectAborted instead.
    AbortConnect(&slot);
    // The listener would accept this connect, so -1 shows that the mark stopped it. The mark must
    // also survive the call, or a retry could begin.
    EXPECT_EQ(-1, ConnectTCPSocket(L"127.0.0.1", listener.port(), 1, true, false, true, &slot, 2));
    EXPECT_EQ(kConnectAborted, slot);
    EXPECT_EQ(before, OpenDescriptorCount());
    // Publishing a further step on a marked slot is refused as well.
    EXPECT_FALSE(PublishConnectStep(&slot, 0));
}

TEST(Sockets, ReadWaitsAtMostTheTimeOut) {
    Connection c;
    char buffer[4];
    const long long start = MonotonicMs();
    errno = 0;
    // The server end stays open and silent, so neither data nor end of stream can end this wait
    // before the one-second time-out.
    EXPECT_FALSE(SocketRead(c.client, buffer, 4, 1, 0));
    EXPECT_EQ(ETIME, errno);
    const long long elapsed = MonotonicMs() - start;
    // The nominal wait is 1000 ms; the bounds accept 100 ms less and leave about four seconds for
    // a busy machine.
    EXPECT_GE(elapsed, 900);
    EXPECT_LT(elapsed, 5000);
}

TEST(Sockets, PeerClosingMidReadFails) {
    Connection c;
    ASSERT_TRUE(SocketWrite(c.server, "12345", 5));
    // CloseSocket also sets the field to -1, so the destructor's later call does not close a
    // reused number.
    CloseSocket(&c.server);
    char buffer[10];
    // Five of the ten bytes arrive before the end of the stream; a partial read counts as failure.
    // It also uses up those five bytes, otherwise the one-byte read that follows would succeed.
    EXPECT_FALSE(SocketRead(c.client, buffer, 10, 1, 0));
    EXPECT_FALSE(SocketRead(c.client, buffer, 1, 0, 0)) << "end of stream without a time-out";
}

TEST(Sockets, ZeroLengthAndInvalidDescriptors) {
    Connection c;
    char buffer[1];
    // Nothing has been sent to this client, so a length of zero or below has to succeed without
    // waiting for data.
    EXPECT_TRUE(SocketRead(c.client, buffer, 0, 1, 0));
    EXPECT_TRUE(SocketRead(c.client, buffer, -3, 1, 0));
    EXPECT_TRUE(SocketWrite(c.client, buffer, 0));
    EXPECT_FALSE(SocketRead(-1, buffer, 1, 1, 0));
    EXPECT_FALSE(SocketWrite(-1, buffer, 1));
    int none = -1;
    // An already empty descriptor is accepted and stays -1, which lets Connection's destructor run
    // after a test has closed an end itself.
    CloseSocket(&none);
    EXPECT_EQ(-1, none);
    CloseSocket(&c.client);
    EXPECT_EQ(-1, c.client);
}

TEST(Sockets, ListensOnTheFirstFreePortOfARange) {
    LoopbackListener taken;
    const int p = taken.port();
    int port = 0, err = -1;
    // The first port of the range is held by the other listener, so the search must move on to p +
    // 1 or p + 2. This overload takes the port pointer before the error pointer, the single-port
    // one takes them the other way round; both are int*, so a swap still compiles.
    int fd = StartIPV4ServerSocket(L"test", p, p + 2, &port, &err, L"127.0.0.1");
    if (fd == -1) GTEST_SKIP() << "ports above " << p << " are in use";
    EXPECT_EQ(QEL_SOCKERR_NONE, err);
    EXPECT_GT(port, p);
    EXPECT_LE(port, p + 2);
    CloseSocket(&fd);

    err = -1;
    // A range of one port that is already taken leaves nothing to try and reports a bind error.
    EXPECT_EQ(-1, StartIPV4ServerSocket(L"test", p, p, &port, &err, L"127.0.0.1"));
    EXPECT_EQ(QEL_SOCKERR_BIND, err);
    err = -1;
    // A range whose first port lies above its last is empty and reports the same bind error.
    EXPECT_EQ(-1, StartIPV4ServerSocket(L"test", 5, 4, &port, &err, L"127.0.0.1"));
    EXPECT_EQ(QEL_SOCKERR_BIND, err);
    err = -1;
    // A bind name that does not resolve has its own error code, distinct from a port that cannot
    // be bound.
    EXPECT_EQ(-1, StartIPV4ServerSocket(L"test", 0, &err, nullptr, kUnresolvable.c_str()));
    EXPECT_EQ(QEL_SOCKERR_ADDRESS, err);
    // an IPv6 bind address that does not parse must not widen to every interface
    err = -1;
    EXPECT_EQ(-1, StartIPV6ServerSocket(L"test6", 0, &err, nullptr, L"not-an-address"));
    EXPECT_EQ(QEL_SOCKERR_ADDRESS, err);
    // Null and empty both stand for "every interface" and are shown as the family's wildcard
    // address.
    EXPECT_STREQ(L"0.0.0.0", GetReadableIPV4BindAddress(nullptr));
    EXPECT_STREQ(L"::", GetReadableIPV6BindAddress(L""));
}

TEST(Sockets, IPv6LoopbackListensConnectsAndAccepts) {
    int port = 0, err = -1;
    int listener = StartIPV6ServerSocket(L"test6", 0, &err, &port, L"::1");
    if (listener == -1) GTEST_SKIP() << "no IPv6 loopback";
    // The last argument 1 limits the connect to IPv6.
    int client = ConnectTCPSocket(L"::1", port, 1, true, false, false, nullptr, 1);
    ASSERT_NE(-1, client);
    ExpectKeepAlive(client);
    sockaddr_storage peer;
    memset(&peer, 0, sizeof peer);  // not AF_INET: room for an IPv6 address
    // The family in peer is an input here as well as a result: LoopbackListener::accept sets
    // AF_INET beforehand, this test leaves it zero.
    int server = AcceptIP(listener, peer);
    ASSERT_NE(-1, server);
    EXPECT_EQ(AF_INET6, peer.ss_family);
    EXPECT_EQ(AF_INET6, GetSocketINetFamily(client));
    int family = 0;
    EXPECT_STREQ(L"::1", GetSocketIp(client, true, &family).GetString());
    EXPECT_EQ(AF_INET6, family);
    EXPECT_TRUE(IsLocalConnection(server));
    CloseSocket(&client);
    CloseSocket(&server);
    CloseSocket(&listener);
}

TEST(Sockets, FamilyChoice) {
    LoopbackListener listener;
    // An IPv4 literal with "IPv6 first" goes straight to IPv4.
    int fd = ConnectTCPSocket(L"127.0.0.1", listener.port(), 1, false, false, false, nullptr, 2);
    EXPECT_NE(-1, fd);
    CloseSocket(&fd);
    // A name from the hosts file, every address, shuffled.
    fd = ConnectTCPSocket(L"localhost", listener.port(), 1, true, true, false, nullptr, 0);
    EXPECT_NE(-1, fd);
    CloseSocket(&fd);
    // IPv6 only, where nothing listens.
    EXPECT_EQ(-1, ConnectTCPSocket(L"::1", listener.port(), 1, true, false, false, nullptr, 1));
    // An IPv4 listener does exist on this port, so the family argument 3 alone must rule the
    // address out.
    EXPECT_EQ(-1, ConnectTCPSocket(L"127.0.0.1", listener.port(), 1, true, false, false, nullptr, 3));
    EXPECT_EQ(-1, ConnectTCPSocket(L"", listener.port(), 1, true, false, false, nullptr, 0));
}

TEST(Sockets, Resolves) {
    sockaddr_in v4;
    EXPECT_FALSE(FillSockAddrIPV4(v4, L"", 1));
    EXPECT_FALSE(FillSockAddrIPV4(v4, L"h\u00f6st", 1)) << "the wide forms take ASCII only";
    ASSERT_TRUE(FillSockAddrIPV4(v4, L"127.0.0.1", 3389));
    // The port is stored in network byte order, hence htons on the expected side.
    EXPECT_EQ(htons(3389), v4.sin_port);
    ASSERT_TRUE(FillSockAddrIPV4(v4, L"localhost", 1));
    EXPECT_EQ(inet_addr("127.0.0.1"), v4.sin_addr.s_addr);
    sockaddr_in6 v6;
    ASSERT_TRUE(FillSockAddrIPV6(v6, L"::1", 80));
    EXPECT_EQ(htons(80), v6.sin6_port);
    EXPECT_EQ(AF_INET6, v6.sin6_family);

    sockaddr_in* list = nullptr;
    int count = 0;
    ASSERT_TRUE(GetSockAddrsIPV4(L"127.0.0.1", 7, &list, count, true));
    EXPECT_EQ(1, count);
    EXPECT_EQ(htons(7), list[0].sin_port);
    // The address list is handed over to the caller, who releases it with free, not delete.
    free(list);
    EXPECT_EQ(inet_addr("127.0.0.1"), ResolveIPV4(CStringT<wchar_t, char>(L"localhost")));
    EXPECT_EQ(0xFFFFFFFFu, ResolveIPV4(CStringT<wchar_t, char>(kUnresolvable.c_str())));
    EXPECT_FALSE(FillSockAddrIPV4(v4, kUnresolvable.c_str(), 1));

    CStringT<wchar_t, char> text(L"x");
    ASSERT_TRUE(ResolveIPs(L"127.0.0.1", text, 2, L","));
    EXPECT_STREQ(L"x,127.0.0.1", text.GetString());
    // A failed call must leave the text alone; the next expected string contains no trace of it.
    EXPECT_FALSE(ResolveIPs(L"127.0.0.1", text, 1, L",")) << "family 1 takes IPv6 only";
    ASSERT_TRUE(ResolveIPs(L"::1", text, 1, L""));
    EXPECT_STREQ(L"x,127.0.0.1::1", text.GetString()) << "an empty separator joins nothing";
}

TEST(Sockets, OptionsAndFdSets) {
    Connection c;
    // 65539 is 65536 + 3. Only the low 16 bits count, so the socket reports a linger time of 3
    // seconds.
    EXPECT_EQ(0, SetSocketLinger(c.client, true, 65539));
    linger l = {0, 0};
    socklen_t size = sizeof l;
    getsockopt(c.client, SOL_SOCKET, SO_LINGER, &l, &size);
    EXPECT_EQ(3, l.l_linger);
    EXPECT_EQ(0, SetSockRcvTimeout(c.client, 2));
    timeval tv = {0, 0};
    size = sizeof tv;
    getsockopt(c.client, SOL_SOCKET, SO_RCVTIMEO, &tv, &size);
    EXPECT_EQ(2, tv.tv_sec);
    EXPECT_EQ(0, SetSocketNoDelay(c.client, false));
    EXPECT_EQ(0, SetSockSndBuffer(c.client, 65536));
    EXPECT_EQ(0, SetSockRcvBuffer(c.client, 65536));
    EXPECT_EQ(0, SetSockSndTimeout(c.client, 1));

    fd_set set;
    // Starts at a value other than -1 so that the reset by FD_NDESC_ZERO shows.
    int highest = 5;
    FD_NDESC_ZERO(&highest, &set);
    EXPECT_EQ(-1, highest);
    // The counter holds the highest descriptor plus one, the form select expects: 7 gives 8, and
    // adding 3 afterwards must not lower it.
    FD_NDESC_SET(&highest, 7, &set);
    FD_NDESC_SET(&highest, 3, &set);
    EXPECT_EQ(8, highest);
    EXPECT_TRUE(FD_QEL_ISSET(7, &set));
    EXPECT_FALSE(FD_QEL_ISSET(4, &set));
    FD_NDESC_SET(&highest, FD_SETSIZE + 10, &set);  // an fd_set cannot hold it
    EXPECT_EQ(8, highest);
    EXPECT_FALSE(FD_QEL_ISSET(FD_SETSIZE + 10, &set));
    // Testing a number outside the set's range answers false instead of reading beyond the bit
    // array.
    EXPECT_FALSE(FD_QEL_ISSET(-1, &set));
}

TEST(Sockets, UdpRoundTrip) {
    int err = -1, port = 0;
    int server = CreateIPV4UDPSocket(L"udp", 0, &err, &port, L"127.0.0.1");
    ASSERT_NE(-1, server);
    EXPECT_EQ(QEL_SOCKERR_NONE, err);
    int published = -1;
    int client = ConnectIPV4UDPSocket(L"127.0.0.1", port, &published);
    ASSERT_NE(-1, client);
    // The descriptor is also stored through the third argument, so it must match the returned one.
    EXPECT_EQ(client, published);
    ASSERT_TRUE(SendIP4UDPPacket(client, "ping", 4));

    char buffer[16];
    sockaddr_storage from;
    int error = 0;
    ASSERT_EQ(4, ReceiveUDPPacket(server, buffer, sizeof buffer, reinterpret_cast<sockaddr*>(&from), sizeof from,
                                  &error));
    EXPECT_EQ(0, memcmp(buffer, "ping", 4));
    EXPECT_EQ(GetSocketPort(client, false), GetPortFromSockAddr(from));
    // The reply goes to the sender address just received; the server socket itself has no fixed
    // peer. The length passed is that of an IPv4 address, not of the larger storage around it.
    ASSERT_TRUE(SendUDPPacket(server, "pong", 4, reinterpret_cast<sockaddr*>(&from), sizeof(sockaddr_in)));
    ASSERT_EQ(4, ReceiveUDPPacket(client, buffer, sizeof buffer, &error));
    EXPECT_EQ(0, memcmp(buffer, "pong", 4));

    sockaddr_in used;
    // The last argument receives the destination address that was built from the name and port.
    ASSERT_TRUE(SendIP4UDPPacket(client, L"127.0.0.1", port, "again", 5, &used));
    EXPECT_EQ(htons(static_cast<uint16_t>(port)), used.sin_port);
    EXPECT_FALSE(SendIP4UDPPacket(client, L"", port, "x", 1, nullptr));

    // Made non-blocking so that a receive on an empty queue returns at once. The first call below
    // takes "again"; the second must find nothing, which also shows that the refused send to an
    // empty host put no packet on the wire.
    fcntl(server, F_SETFL, O_NONBLOCK | fcntl(server, F_GETFL));
    ASSERT_EQ(5, ReceiveUDPPacket(server, buffer, sizeof buffer, &error));
    EXPECT_EQ(-1, ReceiveUDPPacket(server, buffer, sizeof buffer, &error));
    EXPECT_EQ(EAGAIN, error);
    CloseSocket(&client);
    CloseSocket(&server);

    int v6 = CreateIPV6UDPSocket(L"udp6", 0, &err, &port, L"not-an-address");
    EXPECT_EQ(-1, v6);
    EXPECT_EQ(QEL_SOCKERR_ADDRESS, err);
}

TEST(Sockets, WriteToResetPeerFailsWithoutSigpipe) {
    struct sigaction fatal, saved;
    memset(&fatal, 0, sizeof fatal);
    fatal.sa_handler = SIG_DFL;
    sigaction(SIGPIPE, &fatal, &saved);  // a SIGPIPE would now end the test process

    Connection c;
    // Linger switched on with zero seconds makes close send a reset instead of an orderly end of
    // stream.
    linger abort = {1, 0};
    setsockopt(c.server, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    close(c.server);  // reset
    // The descriptor was closed directly, so the field is cleared by hand to keep the destructor
    // from closing that number again.
    c.server = -1;
    char block[4096] = {0};
    bool failed = false;
    // A write can still succeed while the reset has not been noticed, so it is repeated for up to
    // 200 x 5 ms, about one second.
    for (int i = 0; i < 200 && !failed; ++i) {
        failed = !SocketWrite(c.client, block, sizeof block);
        if (!failed) usleep(5000);
    }
    EXPECT_TRUE(failed);
    // Once the reset has been reported, a further write meets a broken pipe, the case that raises
    // SIGPIPE unless the write suppresses it.
    EXPECT_FALSE(SocketWrite(c.client, block, 1));
    sigaction(SIGPIPE, &saved, nullptr);
}

TEST(Sockets, DescriptorsAbove1023Work) {
    // An fd_set on Linux holds descriptors 0 to 1023, so a wait built on select could not handle
    // 1500 and 1501.
    const int high = 1500;
    if (!AllowDescriptor(high + 1)) GTEST_SKIP() << "descriptor limit too low";
    LoopbackListener listener;
    const int plain = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_EQ(high + 1, dup2(plain, high + 1));
    // The duplicate keeps the socket open; only the low number is given up.
    close(plain);
    sockaddr_in to;
    ASSERT_TRUE(FillSockAddrIPV4(to, L"127.0.0.1", listener.port()));
    ASSERT_EQ(0, timedconnect(high + 1, reinterpret_cast<sockaddr*>(&to), sizeof to, 1));
    int server = listener.accept();
    ASSERT_EQ(high, dup2(server, high));
    close(server);
    server = high;

    char buffer[3];
    ASSERT_TRUE(SocketWrite(server, "xyz", 3));
    ASSERT_TRUE(SocketRead(high + 1, buffer, 3, 1, 0));
    EXPECT_EQ(0, memcmp(buffer, "xyz", 3));
    errno = 0;
    // The three bytes have been read, so this call has to wait on the high descriptor and run into
    // its time-out.
    EXPECT_FALSE(SocketRead(high + 1, buffer, 1, 1, 0));
    EXPECT_EQ(ETIME, errno);
    int client = high + 1;
    CloseSocket(&client);
    CloseSocket(&server);
}

TEST(Sockets, SocketPairs) {
    // The starting numbers are arbitrary; InitSocketPair must replace them with the empty value
    // -1.
    int pair[2] = {5, 6};
    InitSocketPair(pair);
    EXPECT_EQ(-1, pair[0]);
    EXPECT_EQ(-1, pair[1]);
    ASSERT_TRUE(CreateSocketPair(pair));
    ASSERT_TRUE(SocketWrite(pair[0], "a", 1));
    char c;
    ASSERT_TRUE(SocketRead(pair[1], &c, 1, 1, 0));
    EXPECT_EQ('a', c);
    CloseSocketPair(pair);
    EXPECT_EQ(-1, pair[0]);
    EXPECT_EQ(-1, pair[1]);
}

}  // namespace
