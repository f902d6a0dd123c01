// The socket natives from several threads, taken from their registration as the JVM takes them (a
// stand-in environment records the tables and plays the Java arrays, strings and the transport's
// peer): a handle destroyed by several threads at once is deleted once, a destroy while another
// thread is inside a call on the handle leaves that call its object until it returns, and a
// destroyed handle answers as an unknown one; reads on one handle share its stream byte for byte and
// writes never mix; the transport's certificate chain is read safely against every teardown.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Android/CRdpSocket.h"
#include "Android/JNIHelpers.h"
#include "Android/QelSockVars.h"
#include "Android/SocketNatives_helpers.h"
#include "General/PlatformCore/Logger.h"

using namespace socktest;

TEST(SocketNativesThreaded, AHandleDestroyedByManyThreadsAtOnceIsDeletedOnce) {
    const Natives& natives = N();

    for (int round = 0; round < 100; ++round) {
        const jlong handle = round % 2 ? natives.create(nullptr, nullptr) : natives.createTls(nullptr, nullptr);
        ASSERT_NE(FindSockVars(handle), nullptr);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                ++ready;
                while (ready < 4) std::this_thread::yield();
                natives.destroy(nullptr, nullptr, handle);
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(FindSockVars(handle), nullptr);
    }
}

TEST(SocketNativesThreaded, ADestroyWhileACallIsInsideLeavesTheCallItsObjectAndRefusesLaterCalls) {
    const Natives& natives = N();
    Listener listener;
    ASSERT_NE(listener.port(), 0);

    // Each call is stopped inside the native, after its lookup; the handle is destroyed meanwhile.
    // The call then finishes on its own object and answers as for a closed connection (a read
    // blocked on a silent peer must end, not wait for ever); the object goes once it has returned.
    const struct {
        const char* call;
        bool connected;  // a write needs a connection to get as far as the array
        int (*run)(void* natives, jlong handle, int port);
        int closedAnswer;  // what the call in flight answers
        int destroyedAnswer;  // what the same call answers on the destroyed handle
    } cases[] = {
        {"nativeRead", true,
         [](void* f, jlong h, int) { return static_cast<int>(reinterpret_cast<Read>(f)(Env(), nullptr, h, kJavaArray, 0, 16)); },
         0, -1},
        {"nativeWrite", true,
         [](void* f, jlong h, int) {
             return static_cast<int>(reinterpret_cast<Write>(f)(Env(), nullptr, h, kJavaArray, 0, 16));
         },
         JNI_FALSE, JNI_FALSE},
        {"nativeConnect", false,
         [](void* f, jlong h, int port) {
             return static_cast<int>(reinterpret_cast<Connect>(f)(Env(), nullptr, h, kJavaHost, port, 5000));
         },
         -2 /* either: the connect may still succeed on its own object */, JNI_FALSE},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.call);
        void* native = Registered(k.call);
        for (int round = 0; round < 3; ++round) {
            const jlong handle = natives.create(nullptr, nullptr);
            ASSERT_NE(handle, 0);
            if (k.connected) {
                ASSERT_TRUE(natives.connect(Env(), nullptr, handle, kJavaHost, listener.port(), 5000));
                listener.AcceptOne();
            }
            g_gate.Arm();
            int answer = 1234;
            std::thread inFlight([&] { answer = k.run(native, handle, listener.port()); });
            ASSERT_TRUE(g_gate.WaitInside(std::chrono::seconds(30)));
            natives.destroy(nullptr, nullptr, handle);
            EXPECT_EQ(FindSockVars(handle), nullptr) << "a destroyed handle is found no more";
            g_gate.Release();
            inFlight.join();
            if (k.closedAnswer != -2) {
                EXPECT_EQ(answer, k.closedAnswer);
            }
            if (!k.connected) listener.AcceptOne();
            EXPECT_EQ(k.run(native, handle, listener.port()), k.destroyedAnswer) << "the destroyed handle";
        }
    }
    // The same object is not freed twice by a second destroy.
    const jlong handle = natives.create(nullptr, nullptr);
    natives.destroy(nullptr, nullptr, handle);
    natives.destroy(nullptr, nullptr, handle);
    EXPECT_EQ(natives.read(Env(), nullptr, handle, kJavaArray, 0, 16), -1);
    EXPECT_FALSE(natives.write(Env(), nullptr, handle, kJavaArray, 0, 16));
}

TEST(SocketNativesThreaded, DestroyRacingCloseShutdownAndQueriesOnConnectedHandles) {
    const Natives& natives = N();
    Listener listener;
    ASSERT_NE(listener.port(), 0);

    for (int round = 0; round < 50; ++round) {
        const jlong handle = natives.create(nullptr, nullptr);
        ASSERT_TRUE(natives.connect(Env(), nullptr, handle, kJavaHost, listener.port(), 5000));
        listener.AcceptOne();
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            ++ready;
            while (ready < 3) std::this_thread::yield();
            for (int i = 0; i < 20; ++i) {
                natives.localPort(nullptr, nullptr, handle);
                natives.timeout(nullptr, nullptr, handle, 5);
                natives.shutdown(nullptr, nullptr, handle);
            }
        });
        threads.emplace_back([&] {
            ++ready;
            while (ready < 3) std::this_thread::yield();
            natives.close(nullptr, nullptr, handle);
        });
        ++ready;
        while (ready < 3) std::this_thread::yield();
        natives.destroy(nullptr, nullptr, handle);
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(FindSockVars(handle), nullptr);
        EXPECT_EQ(natives.localPort(nullptr, nullptr, handle), 0);
    }
}

TEST(SocketNativesThreaded, TwoReadersOnOneHandleGetEveryByteOnceInTheStreamsOrder) {
    const Natives& natives = N();
    AndroidClient_InitializeSSL();
    const ServerIdentity identity = NewServerIdentity();
    const std::vector<unsigned char> stream = Stream(2 << 20);

    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        StreamServer server(tls ? &identity : nullptr, [&](PeerEnd& end) { end.Send(stream.data(), stream.size()); });
        const jlong handle = ConnectedHandle(tls, server.port());
        ASSERT_NE(handle, 0);
        TakeCopied();
        std::atomic<size_t> total{0};
        std::vector<std::thread> readers;
        for (const size_t room : {700, 3000}) {  // less than one refill, and more
            readers.emplace_back([&, room] {
                FakeArray array(room);
                for (;;) {
                    const jint n = natives.read(Env(), nullptr, handle, array.java(), 0, static_cast<jint>(room));
                    if (n <= 0) break;
                    total += static_cast<size_t>(n);
                }
            });
        }
        for (std::thread& t : readers) t.join();
        server.join();
        natives.destroy(nullptr, nullptr, handle);
        // Each read copies its bytes out in turn: together, in that order, they are the stream.
        const std::vector<jbyte> copied = TakeCopied();
        EXPECT_EQ(total.load(), stream.size());
        ASSERT_EQ(copied.size(), stream.size());
        EXPECT_EQ(std::memcmp(copied.data(), stream.data(), stream.size()), 0);
    }
}

namespace {

// A frame of the write test: its length (4 bytes), the writer, its sequence number (4 bytes), then a
// payload that both determine; 0-2999 payload bytes, so both the object's write buffer and a
// temporary one are used.
constexpr size_t kFrameHeader = 9;
std::vector<jbyte> Frame(int writer, uint32_t seq) {
    const size_t payload = (seq * 389u + static_cast<uint32_t>(writer) * 1117u) % 3000u;
    std::vector<jbyte> frame(kFrameHeader + payload);
    const uint32_t length = static_cast<uint32_t>(frame.size());
    for (int i = 0; i < 4; ++i) {
        frame[i] = static_cast<jbyte>(length >> (8 * i));
        frame[5 + i] = static_cast<jbyte>(seq >> (8 * i));
    }
    frame[4] = static_cast<jbyte>(writer);
    for (size_t i = 0; i < payload; ++i) frame[kFrameHeader + i] = static_cast<jbyte>(writer * 97 + seq * 31 + i);
    return frame;
}

// Whether bytes are whole frames of writers 0 and 1, each writer's in order and `frames` of each.
::testing::AssertionResult WholeFrames(const std::vector<unsigned char>& bytes, uint32_t frames) {
    uint32_t next[2] = {0, 0};
    size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < kFrameHeader) return ::testing::AssertionFailure() << "a cut header at " << at;
        uint32_t length = 0, seq = 0;
        for (int i = 0; i < 4; ++i) {
            length |= static_cast<uint32_t>(bytes[at + i]) << (8 * i);
            seq |= static_cast<uint32_t>(bytes[at + 5 + i]) << (8 * i);
        }
        const int writer = bytes[at + 4];
        if (writer > 1 || seq != next[writer] || length > bytes.size() - at)
            return ::testing::AssertionFailure() << "a mixed frame at " << at;
        const std::vector<jbyte> expected = Frame(writer, seq);
        if (length != expected.size() || std::memcmp(bytes.data() + at, expected.data(), length) != 0)
            return ::testing::AssertionFailure() << "frame " << seq << " of writer " << writer << " is not whole";
        ++next[writer];
        at += length;
    }
    if (next[0] != frames || next[1] != frames)
        return ::testing::AssertionFailure() << next[0] << " and " << next[1] << " frames of " << frames;
    return ::testing::AssertionSuccess();
}

}  // namespace

TEST(SocketNativesThreaded, TwoWritersOnOneHandleNeverMixTheirFramesWhileAReadWaits) {
    const Natives& natives = N();
    AndroidClient_InitializeSSL();
    const ServerIdentity identity = NewServerIdentity();
    constexpr uint32_t kFrames = 400;

    for (const bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "TLS" : "plain");
        std::vector<unsigned char> received;
        StreamServer server(tls ? &identity : nullptr, [&](PeerEnd& end) {
            unsigned char buffer[16384];
            for (int n; (n = end.Receive(buffer, sizeof buffer)) > 0;) received.insert(received.end(), buffer, buffer + n);
        });
        const jlong handle = ConnectedHandle(tls, server.port());
        ASSERT_NE(handle, 0);
        // A read blocked on the silent peer the whole time: the writes do not wait for it.
        auto reader = std::async(std::launch::async, [&] {
            FakeArray array(64);
            return natives.read(Env(), nullptr, handle, array.java(), 0, 64);
        });
        ASSERT_TRUE(ReadInProgress(handle));
        std::vector<std::future<uint32_t>> writers;
        for (int w = 0; w < 2; ++w) {
            writers.push_back(std::async(std::launch::async, [&, w] {
                uint32_t written = 0;
                for (uint32_t seq = 0; seq < kFrames; ++seq) {
                    const std::vector<jbyte> frame = Frame(w, seq);
                    FakeArray array(frame.size());
                    std::memcpy(array.bytes.data(), frame.data(), frame.size());
                    if (!natives.write(Env(), nullptr, handle, array.java(), 0, static_cast<jint>(frame.size()))) break;
                    ++written;
                }
                return written;
            }));
        }
        for (auto& w : writers) {
            ASSERT_EQ(w.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the writes waited for the read";
            EXPECT_EQ(w.get(), kFrames);
        }
        EXPECT_EQ(reader.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout) << "the read is still waiting";
        natives.shutdown(nullptr, nullptr, handle);
        ASSERT_EQ(reader.wait_for(std::chrono::seconds(10)), std::future_status::ready);
        EXPECT_LE(reader.get(), 0);
        server.join();
        natives.destroy(nullptr, nullptr, handle);
        EXPECT_TRUE(WholeFrames(received, kFrames));
    }
}

TEST(SocketNativesThreaded, ReadsQueuedBehindABlockedReadEndWhenTheSocketIsClosed) {
    const Natives& natives = N();
    AndroidClient_InitializeSSL();
    const ServerIdentity identity = NewServerIdentity();
    const char* const endings[] = {"nativeCloseSocket", "nativeShutdown", "nativeDestroySocket"};
    for (const bool tls : {false, true}) {
        for (const char* ending : endings) {
            SCOPED_TRACE(std::string(tls ? "TLS, " : "plain, ") + ending);
            StreamServer server(tls ? &identity : nullptr, [](PeerEnd& end) { end.ReadUntilClosed(); });
            const jlong handle = ConnectedHandle(tls, server.port());
            ASSERT_NE(handle, 0);
            g_lengthAsked = 0;
            std::vector<std::future<jint>> readers;
            for (int r = 0; r < 3; ++r) {
                readers.push_back(std::async(std::launch::async, [&] {
                    FakeArray array(64);
                    return natives.read(Env(), nullptr, handle, array.java(), 0, 64);
                }));
                if (r == 0) {
                    ASSERT_TRUE(ReadInProgress(handle));
                }
            }
            // All three inside the native: one blocked on the silent peer, the others behind it.
            for (int i = 0; i < 10000 && g_lengthAsked < 3; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            ASSERT_EQ(g_lengthAsked.load(), 3);
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            reinterpret_cast<Handle>(Registered(ending))(nullptr, nullptr, handle);
            for (auto& r : readers) {
                ASSERT_EQ(r.wait_for(std::chrono::seconds(10)), std::future_status::ready);
                // A TLS read that meets the shut-down connection may also see it as broken.
                const jint answer = r.get();
                if (tls) EXPECT_LE(answer, 0);
                else EXPECT_EQ(answer, 0);
            }
            natives.destroy(nullptr, nullptr, handle);
            server.join();
        }
    }
}

TEST(SocketNativesThreaded, AnAttachWhileAJavaReadIsInProgressIsRefused) {
    const Natives& natives = N();
    ScopedEnv env;
    ASSERT_TRUE(Java_com_qel_client_nativewrappers_RDP6_initLibrary(Env(), nullptr));
    ASSERT_TRUE(Java_com_qel_client_nativewrappers_RDP6_setRdpSocket(Env(), nullptr, kPeer));
    StreamServer server(nullptr, [](PeerEnd& end) { end.ReadUntilClosed(); });
    const jlong handle = ConnectedHandle(false, server.port());
    ASSERT_NE(handle, 0);
    g_attachHandle = handle;
    auto reader = std::async(std::launch::async, [&] {
        FakeArray array(64);
        return natives.read(Env(), nullptr, handle, array.java(), 0, 64);
    });
    ASSERT_TRUE(ReadInProgress(handle));
    EXPECT_FALSE(g_rdpSock.AttachNativeQELSocket()) << "the session would share the socket with a Java read";
    natives.shutdown(nullptr, nullptr, handle);
    EXPECT_EQ(reader.get(), 0);
    EXPECT_TRUE(g_rdpSock.AttachNativeQELSocket());
    EXPECT_TRUE(Java_com_qel_client_nativewrappers_RDP6_cleanUp(Env(), nullptr));
    natives.destroy(nullptr, nullptr, handle);
    g_attachHandle = 0;
}

TEST(SocketNativesThreaded, TheTransportsChainReadRacingATeardownIsWholeOrEmpty) {
    const Natives& natives = N();
    ASSERT_TRUE(AndroidClient_InitializeSSL());
    const ServerIdentity identity = NewServerIdentity();
    const std::vector<unsigned char> der = DerOf(identity.cert.get());
    ScopedEnv env;

    // An application's "show certificate" keeps the value verifyTLSCertificate received and reads the
    // chain from other threads while the session is torn down (or its transport replaced).
    const struct {
        const char* name;
        jboolean (*run)();
    } teardowns[] = {
        {"cleanUp", [] { return Java_com_qel_client_nativewrappers_RDP6_cleanUp(Env(), nullptr); }},
        {"initLibrary", [] { return Java_com_qel_client_nativewrappers_RDP6_initLibrary(Env(), nullptr); }},
        {"setRdpSocket", [] { return Java_com_qel_client_nativewrappers_RDP6_setRdpSocket(Env(), nullptr, kPeer); }},
    };
    for (const auto& teardown : teardowns) {
        SCOPED_TRACE(teardown.name);
        for (int round = 0; round < 8; ++round) {
            ASSERT_TRUE(Java_com_qel_client_nativewrappers_RDP6_initLibrary(Env(), nullptr));
            ASSERT_TRUE(Java_com_qel_client_nativewrappers_RDP6_setRdpSocket(Env(), nullptr, kPeer));
            StreamServer server(&identity, [](PeerEnd& end) { end.ReadUntilClosed(); });
            const jlong handle = ConnectedHandle(false, server.port());
            ASSERT_NE(handle, 0);
            g_attachHandle = handle;
            ASSERT_TRUE(g_rdpSock.AttachNativeQELSocket());
            ASSERT_TRUE(g_rdpSock.InitTLS());
            ASSERT_TRUE(g_rdpSock.VerifyTLSCertificate());
            const jlong record = VerifiedValue();
            ASSERT_NE(record, 0);

            std::atomic<bool> torn{false}, stop{false};
            std::atomic<int> whole{0}, broken{0}, wholeAfter{0}, readsAfter{0};
            std::vector<std::thread> readers;
            for (int t = 0; t < 3; ++t) {
                readers.emplace_back([&] {
                    while (!stop) {
                        const bool after = torn;  // the teardown had returned before this read began
                        natives.chainOf(Env(), nullptr, record);
                        const bool isWhole = t_chain.size() == 1 && t_chain[0].size() == der.size() &&
                                             std::memcmp(t_chain[0].data(), der.data(), der.size()) == 0;
                        if (isWhole) ++whole;
                        else if (!t_chain.empty()) ++broken;
                        if (after) {
                            ++readsAfter;
                            if (!t_chain.empty()) ++wholeAfter;
                        }
                    }
                });
            }
            for (int i = 0; i < 5000 && whole < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            EXPECT_GE(whole.load(), 10) << "the live connection's chain";
            EXPECT_TRUE(teardown.run());
            torn = true;
            for (int i = 0; i < 5000 && readsAfter < 10; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            stop = true;
            for (std::thread& t : readers) t.join();
            EXPECT_EQ(broken.load(), 0);
            EXPECT_EQ(wholeAfter.load(), 0) << "a connection gone is answered as an unknown one";
            EXPECT_GE(readsAfter.load(), 10);
            natives.destroy(nullptr, nullptr, handle);
            server.join();
        }
    }
    EXPECT_TRUE(Java_com_qel_client_nativewrappers_RDP6_cleanUp(Env(), nullptr));
    g_attachHandle = 0;
}

namespace {

// The socket whose connect the log line "Connected to" meets: shut down by the application at that
// moment, on the connecting thread, after the connect succeeded and before the native looked at its
// abort.
// Under a mutex: a 64-bit atomic needs libatomic on the 32-bit target.
std::mutex g_shutDownMutex;
jlong g_shutDownOnConnected = 0;  // guarded by g_shutDownMutex

jlong ShutDownOnConnectedSocket(jlong next) {
    std::lock_guard<std::mutex> lock(g_shutDownMutex);
    const jlong handle = g_shutDownOnConnected;
    g_shutDownOnConnected = next;
    return handle;
}

void ShutDownOnConnected(unsigned, const wchar_t* text, void*) {
    if (!text || !std::wcsstr(text, L"] Connected to ")) return;
    const jlong handle = ShutDownOnConnectedSocket(0);
    if (handle != 0) N().shutdown(Env(), nullptr, handle);
}

}  // namespace

TEST(SocketNativesThreaded, AnEndThatMeetsASucceededConnectClosesItsConnection) {
    // The connect answers false, as for any end that met it; the connection it had made is nobody's
    // and must not stay open to the server.
    const Natives& natives = N();
    Listener listener;
    ASSERT_NE(listener.port(), 0);
    const unsigned consoleLevel = GetConsoleLogLevel();
    SetConsoleLogLevel(6);
    SetLoggingNotification(&ShutDownOnConnected, 6, nullptr);
    const jlong handle = natives.create(nullptr, nullptr);
    ASSERT_NE(handle, 0);
    ShutDownOnConnectedSocket(handle);
    const jboolean connected = natives.connect(Env(), nullptr, handle, kJavaHost, listener.port(), 5000);
    SetLoggingNotification(nullptr, 0, nullptr);
    SetConsoleLogLevel(consoleLevel);
    EXPECT_EQ(ShutDownOnConnectedSocket(0), 0) << "the connect never reported its connection";
    EXPECT_FALSE(connected);
    const int peer = listener.AcceptOne();
    ASSERT_NE(peer, -1);
    // The server's end sees the client's close (0), not a connection left open (a time-out).
    pollfd wait{peer, POLLIN, 0};
    char byte = 0;
    const bool readable = poll(&wait, 1, 2000) == 1;
    EXPECT_TRUE(readable && recv(peer, &byte, 1, 0) == 0) << "the connection made for the ended socket stays open";
    natives.destroy(nullptr, nullptr, handle);
}
