// One socket object between the Java side's threads and the engine's transport: a destroy never frees
// the object under the session that reads it, nor under an attach in progress; a connect or a TLS
// handshake never replaces a connection under a read of it; a query, option or shutdown never acts on
// a descriptor number a close has just given back (and another open taken); the Java side's calls on a
// socket the session holds are refused, or act on the session's connection; a send stalled when the
// transport lets go keeps its number; a chain read by record never reads a record handed away.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Android/CRdpSocket.h"
#include "Android/JNIHelpers.h"
#include "Android/QelSockVars.h"
#include "Android/SocketNatives_helpers.h"
#include "TestSupport/StallGate.h"
#include "Utils/RdpBuffer.h"

using namespace socktest;
using Clock = std::chrono::steady_clock;

namespace {

// A socket call stopped on its way into the kernel: armed with a function and a descriptor, the first
// such call on that number waits until released, so a test can close the number and open another
// socket meanwhile.
qeltest::StallGate<std::pair<std::string, int>> g_syscalls;

template <typename F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

// The library's socket calls pass through here (the test binary's own definitions win at link time);
// unarmed, they are the C library's.
extern "C" int shutdown(int fd, int how) {
    static const auto real = Next<int (*)(int, int)>("shutdown");
    g_syscalls.Pass({"shutdown", fd});
    return real(fd, how);
}
extern "C" int setsockopt(int fd, int level, int name, const void* value, socklen_t size) {
    static const auto real = Next<int (*)(int, int, int, const void*, socklen_t)>("setsockopt");
    g_syscalls.Pass({"setsockopt", fd});
    return real(fd, level, name, value, size);
}
extern "C" int getsockname(int fd, sockaddr* address, socklen_t* size) {
    static const auto real = Next<int (*)(int, sockaddr*, socklen_t*)>("getsockname");
    g_syscalls.Pass({"getsockname", fd});
    return real(fd, address, size);
}
extern "C" ssize_t send(int fd, const void* data, size_t size, int flags) {
    static const auto real = Next<ssize_t (*)(int, const void*, size_t, int)>("send");
    g_syscalls.Pass({"send", fd});
    return real(fd, data, size, flags);
}
// A TLS write holds its record's lock meanwhile, as a thread descheduled inside it would.
extern "C" int SSL_write(SSL* ssl, const void* data, int size) {
    static const auto real = Next<int (*)(SSL*, const void*, int)>("SSL_write");
    g_syscalls.Pass({"SSL_write", SSL_get_fd(ssl)});
    return real(ssl, data, size);
}
extern "C" JNIEXPORT void JNICALL Java_com_qel_client_nativewrappers_RDPSocket_nativeForceCloseSocket(JNIEnv*, jobject,
                                                                                                    jlong transport);

namespace {

int LocalPort(int fd) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size) != 0) return 0;
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

// A connection of the test's own to the listener, open until the end of the scope.
struct OwnConnection {
    explicit OwnConnection(int port) : fd(ConnectLoopback(port)) {}
    ~OwnConnection() {
        if (fd >= 0) close(fd);
    }
    OwnConnection(OwnConnection&& other) noexcept : fd(other.fd) { other.fd = -1; }
    OwnConnection(const OwnConnection&) = delete;
    OwnConnection& operator=(const OwnConnection&) = delete;
    // Untouched by anyone else: still open both ways, no receive time-out, no-delay off.
    bool Untouched() const {
        timeval timeout{};
        socklen_t size = sizeof timeout;
        int noDelay = 1;
        socklen_t flagSize = sizeof noDelay;
        return send(fd, "x", 1, MSG_NOSIGNAL) == 1 &&
               getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size) == 0 && timeout.tv_sec == 0 &&
               timeout.tv_usec == 0 && getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &flagSize) == 0 &&
               noDelay == 0;
    }
    int fd;
};

// The descriptor of the transport's TLS connection, -1 without one.
int TransportTlsDescriptor() { return SSL_GetSocket(const_cast<_SSLSOCKETINFO*>(g_rdpSock.TlsRecord())); }

int Descriptor(jlong handle) {
    QelBaseSockVars* object = FindSockVars(handle);
    return object ? object->GetLowLevelSocket() : -1;
}

template <typename T>
bool ReadyWithin(std::future<T>& f, std::chrono::milliseconds limit) {
    return f.wait_for(limit) == std::future_status::ready;
}

// A read on the transport, as the session thread makes it.
int TransportReceive() {
    unsigned char bytes[64];
    RdpBuffer buffer(bytes, sizeof bytes);
    return g_rdpSock.Receive(&buffer, sizeof bytes);
}

int TransportSend() {
    const unsigned char bytes[16] = {};
    const RdpReader data(bytes, sizeof bytes);
    return g_rdpSock.Send(&data, sizeof bytes);
}

// The transport with a peer, as after initLibrary and setRdpSocket; cleanUp at the end of the scope.
class TransportScope {
public:
    TransportScope() {
        EXPECT_TRUE(Java_com_qel_client_nativewrappers_RDP6_initLibrary(Env(), nullptr));
        EXPECT_TRUE(Java_com_qel_client_nativewrappers_RDP6_setRdpSocket(Env(), nullptr, kPeer));
    }
    ~TransportScope() {
        EXPECT_TRUE(Java_com_qel_client_nativewrappers_RDP6_cleanUp(Env(), nullptr));
        g_attachHandle = 0;
    }

private:
    ScopedEnv m_env;
};

}  // namespace

TEST(SocketLifetime, ADestroyWhileTheSessionReadsItsSocketEndsTheReadAndFreesNothingUnderIt) {
    const Natives& natives = N();
    ASSERT_TRUE(AndroidClient_InitializeSSL());
    const ServerIdentity identity = NewServerIdentity();
    // What the session reads through: the Java socket's own connection (standard security), the
    // Java side's TLS connection, the transport's TLS over the Java socket, and the transport's TLS
    // handshake in progress (the server never answers it).
    enum Stage { Plain, JavaTls, TransportTls, TransportHandshake };
    const struct {
        const char* name;
        Stage stage;
    } cases[] = {{"plain", Plain}, {"Java-side TLS", JavaTls}, {"transport TLS", TransportTls},
                 {"transport handshake", TransportHandshake}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.name);
        const size_t objects = SockVarsCount();
        std::optional<TransportScope> transport(std::in_place);
        const bool serverTls = k.stage != Plain && k.stage != TransportHandshake;
        StreamServer server(serverTls ? &identity : nullptr, [](PeerEnd& end) { end.ReadUntilClosed(); });
        const jlong handle = ConnectedHandle(k.stage == JavaTls, server.port());
        ASSERT_NE(handle, 0);
        natives.timeout(nullptr, nullptr, handle, 20);  // the handshake's limit: far beyond what the test waits
        g_attachHandle = handle;
        ASSERT_TRUE(g_rdpSock.AttachNativeQELSocket());
        if (k.stage == TransportTls) {
            ASSERT_TRUE(g_rdpSock.InitTLS());
        }

        auto session = std::async(std::launch::async, [&] {
            ScopedEnv env;
            return k.stage == TransportHandshake ? g_rdpSock.InitTLS() : TransportReceive();
        });
        ASSERT_FALSE(ReadyWithin(session, std::chrono::milliseconds(100))) << "the session waits for the server";
        const auto start = Clock::now();
        natives.destroy(nullptr, nullptr, handle);
        EXPECT_EQ(FindSockVars(handle), nullptr) << "a destroyed handle is found no more";
        ASSERT_TRUE(ReadyWithin(session, std::chrono::seconds(5))) << "the destroy did not end the session's read";
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
        EXPECT_LT(took.count(), 5000);
        const int answer = session.get();
        if (k.stage == TransportHandshake) {
            EXPECT_EQ(answer, 0) << "the handshake failed";
        } else {
            EXPECT_EQ(answer, -1) << "a failure, not the server's orderly end";
        }
        // The object is still the session's to read and write through: both fail, nothing is freed.
        EXPECT_EQ(TransportReceive(), -1);
        EXPECT_LT(TransportSend(), 1);
        EXPECT_TRUE(g_rdpSock.CloseSocket() || k.stage == TransportHandshake);
        EXPECT_EQ(SockVarsCount(), objects + 1) << "the session still holds the object";
        transport.reset();
        EXPECT_EQ(SockVarsCount(), objects) << "cleanUp let go of the last hold: the object is gone";
    }
}

TEST(SocketLifetime, ADestroyDuringTheAttachLeavesTheAttachItsObject) {
    const Natives& natives = N();
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        const ServerIdentity identity = NewServerIdentity();
        ASSERT_TRUE(AndroidClient_InitializeSSL());
        TransportScope transport;
        StreamServer server(tls ? &identity : nullptr, [](PeerEnd& end) { end.ReadUntilClosed(); });
        const size_t objects = SockVarsCount();
        const jlong handle = ConnectedHandle(tls, server.port());
        ASSERT_NE(handle, 0);
        g_attachHandle = handle;
        // The application destroys the socket while the transport takes it (after its lookup).
        g_onAttachReference = [&] { natives.destroy(nullptr, nullptr, handle); };
        EXPECT_FALSE(g_rdpSock.AttachNativeQELSocket()) << "a socket destroyed meanwhile is not the session's";
        EXPECT_FALSE(g_onAttachReference) << "the attach did not reach its reference";
        EXPECT_EQ(TransportReceive(), 0);
        EXPECT_EQ(TransportSend(), 0);
        EXPECT_EQ(SockVarsCount(), objects) << "the attach let go of the destroyed object";
        g_onAttachReference = nullptr;
    }
}

TEST(SocketLifetime, AConnectOrHandshakeMeetingAReadOfTheSameSocket) {
    const Natives& natives = N();
    ASSERT_TRUE(AndroidClient_InitializeSSL());
    const ServerIdentity identity = NewServerIdentity();
    const unsigned char hello[] = "hello";

    // The TLS object's own connection is being read: a handshake or connect that gives it another
    // ends that read as a close would, then takes its place.
    for (const bool byConnect : {false, true}) {
        SCOPED_TRACE(byConnect ? "nativeConnect" : "nativeStartHandshake");
        StreamServer first(&identity, [](PeerEnd& end) { end.ReadUntilClosed(); });
        StreamServer second(&identity, [&](PeerEnd& end) {
            end.Send(hello, 5);
            end.ReadUntilClosed();
        });
        const jlong secure = ConnectedHandle(true, first.port());
        ASSERT_NE(secure, 0);
        auto reader = std::async(std::launch::async, [&] {
            FakeArray array(64);
            return natives.read(Env(), nullptr, secure, array.java(), 0, 64);
        });
        ASSERT_TRUE(ReadInProgress(secure));
        jlong lower = 0;
        if (byConnect) {
            EXPECT_TRUE(natives.connect(Env(), nullptr, secure, kJavaHost, second.port(), 5000));
        } else {
            lower = ConnectedHandle(false, second.port());
            ASSERT_NE(lower, 0);
            EXPECT_TRUE(natives.handshake(Env(), nullptr, secure, lower));
        }
        ASSERT_TRUE(ReadyWithin(reader, std::chrono::seconds(5)));
        EXPECT_LE(reader.get(), 0) << "the read of the connection replaced ends";
        FakeArray array(64);
        TakeCopied();
        EXPECT_EQ(natives.read(Env(), nullptr, secure, array.java(), 0, 64), 5) << "the new connection is read";
        const std::vector<jbyte> copied = TakeCopied();
        EXPECT_EQ(std::string(copied.begin(), copied.end()), "hello");
        natives.shutdown(nullptr, nullptr, secure);
        natives.destroy(nullptr, nullptr, secure);
        if (lower) natives.destroy(nullptr, nullptr, lower);
        first.join();
        second.join();
    }

    // The lower socket is being read or written: its stream cannot become the handshake's, which is
    // refused at once; the read goes on.
    for (const bool lowerTls : {false, true}) {
        SCOPED_TRACE(lowerTls ? "a TLS lower socket" : "a plain lower socket");
        StreamServer server(lowerTls ? &identity : nullptr, [](PeerEnd& end) { end.ReadUntilClosed(); });
        const jlong lower = ConnectedHandle(lowerTls, server.port());
        ASSERT_NE(lower, 0);
        const jlong secure = natives.createTls(nullptr, nullptr);
        natives.timeout(nullptr, nullptr, secure, 3);  // the handshake's limit, should it run
        auto reader = std::async(std::launch::async, [&] {
            FakeArray array(64);
            return natives.read(Env(), nullptr, lower, array.java(), 0, 64);
        });
        ASSERT_TRUE(ReadInProgress(lower));
        const auto start = Clock::now();
        EXPECT_FALSE(natives.handshake(Env(), nullptr, secure, lower));
        EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count(), 1000)
            << "refused at once, not after a handshake";
        EXPECT_FALSE(ReadyWithin(reader, std::chrono::milliseconds(100))) << "the read goes on";
        natives.shutdown(nullptr, nullptr, lower);
        ASSERT_TRUE(ReadyWithin(reader, std::chrono::seconds(5)));
        EXPECT_LE(reader.get(), 0);
        natives.destroy(nullptr, nullptr, secure);
        natives.destroy(nullptr, nullptr, lower);
        server.join();
    }
}

TEST(SocketLifetime, AHandshakeOverASocketEndsWhenThatSocketIsShutDownClosedOrDestroyed) {
    const Natives& natives = N();
    ASSERT_TRUE(AndroidClient_InitializeSSL());
    // The server takes the client's hello and never answers it.
    for (const char* ending : {"nativeShutdown", "nativeCloseSocket", "nativeDestroySocket"}) {
        SCOPED_TRACE(ending);
        StreamServer server(nullptr, [](PeerEnd& end) { end.ReadUntilClosed(); });
        const jlong lower = ConnectedHandle(false, server.port());
        ASSERT_NE(lower, 0);
        const jlong secure = natives.createTls(nullptr, nullptr);
        natives.timeout(nullptr, nullptr, secure, 20);
        auto started = std::async(std::launch::async, [&] { return natives.handshake(Env(), nullptr, secure, lower); });
        ASSERT_FALSE(ReadyWithin(started, std::chrono::milliseconds(200)));
        reinterpret_cast<Handle>(Registered(ending))(nullptr, nullptr, lower);
        ASSERT_TRUE(ReadyWithin(started, std::chrono::seconds(5))) << "the handshake waits on";
        EXPECT_FALSE(started.get());
        natives.destroy(nullptr, nullptr, secure);
        if (std::strcmp(ending, "nativeDestroySocket") != 0) natives.destroy(nullptr, nullptr, lower);
        server.join();
    }
}

TEST(SocketLifetime, NoCallActsOnADescriptorNumberAConcurrentCloseGaveBack) {
    const Natives& natives = N();
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    // Each call is stopped in the kernel call it makes with the socket's number; meanwhile another
    // thread closes the socket and the test opens connections of its own, which would take that
    // number once it is free. None of them may be touched when the call goes on.
    const struct {
        const char* native;
        const char* syscall;
        int (*run)(void* native, jlong handle);
    } cases[] = {
        {"nativeShutdown", "shutdown",
         [](void* f, jlong h) {
             reinterpret_cast<Handle>(f)(nullptr, nullptr, h);
             return 0;
         }},
        {"nativeSetSoTimeout", "setsockopt",
         [](void* f, jlong h) {
             reinterpret_cast<void (*)(JNIEnv*, jobject, jlong, jint)>(f)(nullptr, nullptr, h, 7);
             return 0;
         }},
        {"nativeTcpNoDelay", "setsockopt",
         [](void* f, jlong h) {
             reinterpret_cast<void (*)(JNIEnv*, jobject, jlong, jboolean)>(f)(nullptr, nullptr, h, JNI_TRUE);
             return 0;
         }},
        {"nativeGetLocalPort", "getsockname",
         [](void* f, jlong h) { return static_cast<int>(reinterpret_cast<Port>(f)(nullptr, nullptr, h)); }},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.native);
        void* native = Registered(k.native);
        const jlong handle = ConnectedHandle(false, listener.port());
        ASSERT_NE(handle, 0);
        listener.AcceptOne();
        const int fd = Descriptor(handle);
        ASSERT_GE(fd, 0);
        const int ownPort = LocalPort(fd);
        g_syscalls.Arm({k.syscall, fd});
        auto call = std::async(std::launch::async, [&] { return k.run(native, handle); });
        ASSERT_TRUE(g_syscalls.WaitInside(std::chrono::seconds(10)));
        auto closing = std::async(std::launch::async, [&] { natives.close(nullptr, nullptr, handle); });
        closing.wait_for(std::chrono::milliseconds(300));
        std::vector<OwnConnection> own;
        bool numberTaken = false;
        for (int i = 0; i < 16 && !numberTaken; ++i) {
            own.emplace_back(listener.port());
            numberTaken = own.back().fd == fd;
        }
        g_syscalls.Release();
        ASSERT_TRUE(ReadyWithin(call, std::chrono::seconds(10)));
        ASSERT_TRUE(ReadyWithin(closing, std::chrono::seconds(10)));
        const int answer = call.get();
        for (const OwnConnection& c : own) {
            EXPECT_TRUE(c.Untouched()) << "the call acted on descriptor " << c.fd << ", another socket's by then";
            if (std::strcmp(k.syscall, "getsockname") == 0) {
                EXPECT_NE(answer, LocalPort(c.fd)) << "the answer is about another socket";
            }
        }
        if (std::strcmp(k.syscall, "getsockname") == 0) {
            EXPECT_TRUE(answer == ownPort || answer == 0) << answer;
        }
        natives.destroy(nullptr, nullptr, handle);
    }
}

TEST(SocketLifetime, TheJavaSidesCallsOnTheSessionsSocketAreRefusedAndItsCloseEndsTheSession) {
    const Natives& natives = N();
    std::atomic<size_t> received{0};
    StreamServer server(nullptr, [&](PeerEnd& end) {
        unsigned char buffer[256];
        for (int n; (n = end.Receive(buffer, sizeof buffer)) > 0;) received += static_cast<size_t>(n);
    });
    Listener other;
    jlong handle = 0;
    {
        TransportScope transport;
        handle = ConnectedHandle(false, server.port());
        ASSERT_NE(handle, 0);
        g_attachHandle = handle;
        ASSERT_TRUE(g_rdpSock.AttachNativeQELSocket());
        auto session = std::async(std::launch::async, [] { return TransportReceive(); });

        auto javaRead = std::async(std::launch::async, [&] {
            FakeArray array(64);
            return natives.read(Env(), nullptr, handle, array.java(), 0, 64);
        });
        EXPECT_TRUE(ReadyWithin(javaRead, std::chrono::seconds(5))) << "a Java read waits on the session's socket";
        FakeArray bytes(32);
        EXPECT_FALSE(natives.write(Env(), nullptr, handle, bytes.java(), 0, 32));
        EXPECT_FALSE(natives.connect(Env(), nullptr, handle, kJavaHost, other.port(), 5000));
        // A close only shuts the connection down: the session's read ends as on the server's end.
        natives.close(nullptr, nullptr, handle);
        ASSERT_TRUE(ReadyWithin(session, std::chrono::seconds(5))) << "the close did not end the session's read";
        EXPECT_EQ(session.get(), 0);
        EXPECT_TRUE(FindSockVars(handle)->IsValid()) << "closed under the session";
        EXPECT_EQ(received.load(), 0u) << "the Java write reached the session's stream";
        EXPECT_EQ(javaRead.get(), -1);
    }
    // The transport let go at cleanUp, and the close came then.
    EXPECT_FALSE(FindSockVars(handle)->IsValid());
    natives.destroy(nullptr, nullptr, handle);
    server.join();
}

TEST(SocketLifetime, AChainReadByRecordNeverReadsARecordHandedIntoAConnectionInsideIt) {
    const Natives& natives = N();
    ASSERT_TRUE(AndroidClient_InitializeSSL());
    const ServerIdentity outerIdentity = NewServerIdentity();
    const ServerIdentity innerIdentity = NewServerIdentity();
    const std::vector<unsigned char> outerDer = DerOf(outerIdentity.cert.get());

    // An application shows the outer connection's certificate from other threads by its record while
    // another connection is made inside it, and that one is then destroyed (which frees both).
    for (int round = 0; round < 20; ++round) {
        TwoLayerLog log;
        LoopbackServer server([&](int fd) {
            TwoLayerEchoSession(fd, outerIdentity.context.get(), innerIdentity.context.get(), &log);
        });
        const jlong outer = ConnectedHandle(true, server.port());
        ASSERT_NE(outer, 0);
        const jlong record = static_cast<jlong>(reinterpret_cast<intptr_t>(FindSSLSockVars(outer)->tls.GetSSLInfo()));
        std::atomic<bool> stop{false};
        std::atomic<int> wrong{0}, whole{0};
        std::vector<std::thread> readers;
        for (int t = 0; t < 3; ++t) {
            readers.emplace_back([&] {
                while (!stop) {
                    natives.chainOf(Env(), nullptr, record);
                    if (t_chain.empty()) continue;
                    const bool isOuter = t_chain.size() == 1 && t_chain[0].size() == outerDer.size() &&
                                         std::memcmp(t_chain[0].data(), outerDer.data(), outerDer.size()) == 0;
                    if (isOuter) ++whole;
                    else ++wrong;
                }
            });
        }
        for (int i = 0; i < 5000 && whole < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        const jlong inner = natives.createTls(nullptr, nullptr);
        EXPECT_TRUE(natives.handshake(Env(), nullptr, inner, outer));
        natives.destroy(nullptr, nullptr, inner);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        stop = true;
        for (std::thread& t : readers) t.join();
        EXPECT_EQ(wrong.load(), 0);
        EXPECT_GE(whole.load(), 3);
        natives.destroy(nullptr, nullptr, outer);
        server.join();
    }
}

TEST(SocketLifetime, TheSessionsReadsWritesAndReattachRacingEveryJavaCallOnItsSockets) {
    const Natives& natives = N();
    ASSERT_TRUE(AndroidClient_InitializeSSL());
    const ServerIdentity identity = NewServerIdentity();
    const size_t objects = SockVarsCount();
    // Each round: the session reads its socket a few times (or until a read fails), then takes a second
    // one (as a redirection does) and reads on; a sender writes throughout; the application meanwhile destroys,
    // closes, shuts down, queries and reads both sockets from three threads. Every thread ends, and
    // cleanUp leaves no object behind. The servers send a byte every few milliseconds and take what
    // comes, so every read has something to end it and no write waits for room: a thread that hangs
    // waits on the natives, not on the servers.
    const auto trickle = [](PeerEnd& end) {
        const unsigned char byte = 0x5A;
        unsigned char buffer[4096];
        while (end.Send(&byte, 1)) {
            pollfd ready{end.fd, POLLIN, 0};
            if (poll(&ready, 1, 2) > 0 && end.Receive(buffer, sizeof buffer) <= 0) break;
        }
    };
    for (int round = 0; round < 60; ++round) {
        const bool tls = round % 3 == 2;
        SCOPED_TRACE(round);
        TransportScope transport;
        StreamServer first(tls ? &identity : nullptr, trickle);
        StreamServer second(tls ? &identity : nullptr, trickle);
        const jlong handles[2] = {ConnectedHandle(tls, first.port()), ConnectedHandle(tls, second.port())};
        ASSERT_NE(handles[0], 0);
        ASSERT_NE(handles[1], 0);
        g_attachHandle = handles[0];
        ASSERT_TRUE(g_rdpSock.AttachNativeQELSocket());
        std::atomic<bool> stop{false};
        auto session = std::async(std::launch::async, [&] {
            ScopedEnv env;
            for (int i = 0; i < 5 && TransportReceive() > 0; ++i) {
            }
            g_attachHandle = handles[1];
            // Refused while an application thread reads or writes that socket: the session tries again.
            bool attached = false;
            for (int i = 0; i < 20 && !attached; ++i) {
                attached = g_rdpSock.AttachNativeQELSocket();
                if (!attached) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            while (attached && TransportReceive() > 0) {
            }
        });
        auto sender = std::async(std::launch::async, [&] {
            while (!stop) TransportSend();
        });
        std::vector<std::thread> application;
        for (int t = 0; t < 3; ++t) {
            application.emplace_back([&, t] {
                FakeArray array(32);
                for (int i = 0; i < 30; ++i) {
                    const jlong h = handles[(i + t) % 2];
                    switch ((i * 5 + t * 3 + round) % 7) {
                        case 0: natives.localPort(nullptr, nullptr, h); break;
                        case 1: natives.timeout(nullptr, nullptr, h, 30); break;
                        case 2: natives.read(Env(), nullptr, h, array.java(), 0, 32); break;
                        case 3: natives.write(Env(), nullptr, h, array.java(), 0, 32); break;
                        case 4: if (i > 10) natives.close(nullptr, nullptr, h); break;
                        case 5: natives.shutdown(nullptr, nullptr, h); break;
                        default: if (i > 20) natives.destroy(nullptr, nullptr, h); break;
                    }
                }
            });
        }
        for (std::thread& t : application) t.join();
        // Whatever is left of the session ends with the engine's own close.
        for (int i = 0; i < 100 && !ReadyWithin(session, std::chrono::milliseconds(50)); ++i) g_rdpSock.CloseSocket();
        ASSERT_TRUE(ReadyWithin(session, std::chrono::seconds(5)));
        stop = true;
        ASSERT_TRUE(ReadyWithin(sender, std::chrono::seconds(5)));
        for (const jlong h : handles) {
            natives.shutdown(nullptr, nullptr, h);
            natives.destroy(nullptr, nullptr, h);
        }
    }
    EXPECT_EQ(SockVarsCount(), objects);
}

TEST(SocketLifetime, TheSocketNativesActOnTheSessionsTlsConnection) {
    const Natives& natives = N();
    ASSERT_TRUE(AndroidClient_InitializeSSL());
    const ServerIdentity outer = NewServerIdentity();
    const ServerIdentity inner = NewServerIdentity();
    // The session's TLS over the application's plain socket (the usual session), and inside its TLS
    // socket (a redirection's reconnect with TLS): the socket's own descriptor has gone into the
    // session's connection, or was never its own.
    for (const bool javaTls : {false, true}) {
        SCOPED_TRACE(javaTls ? "inside the Java side's TLS" : "over a plain socket");
        TwoLayerLog log;
        LoopbackServer server([&](int fd) {
            if (javaTls) TwoLayerEchoSession(fd, outer.context.get(), inner.context.get(), &log);
            else EchoSession(fd, outer.context.get());
        });
        const jlong handle = ConnectedHandle(javaTls, server.port());
        ASSERT_NE(handle, 0);
        {
            TransportScope transport;
            g_attachHandle = handle;
            ASSERT_TRUE(g_rdpSock.AttachNativeQELSocket());
            ASSERT_TRUE(g_rdpSock.InitTLS());
            const int fd = TransportTlsDescriptor();
            ASSERT_NE(fd, -1);

            EXPECT_EQ(natives.localPort(nullptr, nullptr, handle), LocalPort(fd));
            t_chain.clear();
            natives.peerAddress(Env(), nullptr, handle);
            EXPECT_EQ(t_chain, (std::vector<std::vector<jbyte>>{{127, 0, 0, 1}})) << "the peer's address";
            natives.timeout(nullptr, nullptr, handle, 7);
            timeval timeout{};
            socklen_t size = sizeof timeout;
            ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, &size), 0);
            EXPECT_EQ(timeout.tv_sec, 7);
            natives.noDelay(nullptr, nullptr, handle, JNI_TRUE);
            int noDelay = 0;
            size = sizeof noDelay;
            ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &noDelay, &size), 0);
            EXPECT_EQ(noDelay, 1);

            auto session = std::async(std::launch::async, [] { return TransportReceive(); });
            ASSERT_FALSE(ReadyWithin(session, std::chrono::milliseconds(100))) << "the session waits for the server";
            natives.shutdown(nullptr, nullptr, handle);
            ASSERT_TRUE(ReadyWithin(session, std::chrono::seconds(5))) << "the shutdown did not reach the session";
            EXPECT_EQ(session.get(), 0) << "the end the server's would be";
        }
        natives.destroy(nullptr, nullptr, handle);
        server.join();
    }
}

TEST(SocketLifetime, ASendStalledWhenTheTransportLetsGoKeepsItsNumberUntilItReturns) {
    const Natives& natives = N();
    ASSERT_TRUE(AndroidClient_InitializeSSL());
    const ServerIdentity identity = NewServerIdentity();
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    // A send of the session stops in the kernel (plain) or in the TLS write under its record's lock,
    // after it read its descriptor. Meanwhile the session is force-closed and cleaned up, the
    // application destroys its socket and opens connections of its own, which would take a number
    // given back. None may, the teardown does not wait for the send, and what the send still sends
    // reaches none of them; the object goes once the send returned.
    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        const size_t objects = SockVarsCount();
        StreamServer server(tls ? &identity : nullptr, [](PeerEnd& end) { end.ReadUntilClosed(); });
        const jlong handle = ConnectedHandle(false, server.port());
        ASSERT_NE(handle, 0);
        auto transport = std::make_unique<TransportScope>();
        g_attachHandle = handle;
        ASSERT_TRUE(g_rdpSock.AttachNativeQELSocket());
        if (tls) {
            ASSERT_TRUE(g_rdpSock.InitTLS());
        }
        const int numbers[] = {Descriptor(handle), TransportTlsDescriptor()};
        g_syscalls.Arm({tls ? "SSL_write" : "send", tls ? numbers[1] : numbers[0]});
        auto sender = std::async(std::launch::async, [] { return TransportSend(); });
        ASSERT_TRUE(g_syscalls.WaitInside(std::chrono::seconds(10)));

        auto teardown = std::async(std::launch::async, [&] {
            ScopedEnv env;
            Java_com_qel_client_nativewrappers_RDPSocket_nativeForceCloseSocket(Env(), nullptr, AttachedValue());
            transport.reset();
            natives.destroy(nullptr, nullptr, handle);
        });
        EXPECT_TRUE(ReadyWithin(teardown, std::chrono::seconds(10))) << "the teardown waits for the stalled send";
        // Both ends of each are this process's: either may take a number.
        std::vector<OwnConnection> own;
        std::vector<int> ends;
        bool numberTaken = false;
        for (int i = 0; i < 16 && !numberTaken; ++i) {
            own.emplace_back(listener.port());
            ends.push_back(own.back().fd);
            ends.push_back(listener.AcceptOne());
            for (const int number : numbers) numberTaken |= number == ends.end()[-1] || number == ends.end()[-2];
        }
        EXPECT_FALSE(numberTaken) << "a number given back under the stalled send";

        g_syscalls.Release();
        ASSERT_TRUE(ReadyWithin(sender, std::chrono::seconds(10)));
        EXPECT_LT(sender.get(), 1) << "the stalled send found its connection ended";
        ASSERT_TRUE(ReadyWithin(teardown, std::chrono::seconds(10)));
        for (const int end : ends) {
            unsigned char byte;
            EXPECT_EQ(recv(end, &byte, 1, MSG_DONTWAIT), -1) << "bytes of the session in another connection";
        }
        EXPECT_EQ(SockVarsCount(), objects) << "the object outlived the send";
        server.join();
    }
}

TEST(SocketLifetime, SetRdpSocketRacingTeardownsAndForcedCloses) {
    // The transport the teardowns and forced closes look at is the connection's from its start:
    // setRdpSocket, under its own lock, writes nothing they read (ThreadSanitizer tells).
    std::atomic<bool> stop{false};
    std::vector<std::thread> racers;
    racers.emplace_back([&] {
        ScopedEnv env;
        while (!stop) Java_com_qel_client_nativewrappers_RDP6_setRdpSocket(Env(), nullptr, kPeer);
    });
    racers.emplace_back([&] {
        ScopedEnv env;
        const jlong transport = static_cast<jlong>(reinterpret_cast<intptr_t>(&g_rdpSock));
        while (!stop) Java_com_qel_client_nativewrappers_RDPSocket_nativeForceCloseSocket(Env(), nullptr, transport);
    });
    {
        ScopedEnv env;
        for (int i = 0; i < 200; ++i) {
            Java_com_qel_client_nativewrappers_RDP6_initLibrary(Env(), nullptr);
            Java_com_qel_client_nativewrappers_RDP6_cleanUp(Env(), nullptr);
        }
        stop = true;
        for (std::thread& t : racers) t.join();
        EXPECT_TRUE(Java_com_qel_client_nativewrappers_RDP6_cleanUp(Env(), nullptr));
    }
}
