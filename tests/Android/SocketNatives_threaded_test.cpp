// The socket natives from several threads, taken from their registration as the JVM takes them (a
// stand-in environment records the tables and plays the Java arrays and strings): a handle
// destroyed by several threads at once is deleted once, a destroy while another thread is inside a
// call on the handle leaves that call its object until it returns, and a destroyed handle answers
// as an unknown one.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <jni.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Android/QelSockVars.h"

namespace {

// A call stopped inside the native, just after it looked its handle up: the first JNI call the
// natives make once they hold the object (the array's length, the host's length) waits here while
// the test destroys the handle.
struct Gate {
    std::mutex lock;
    std::condition_variable changed;
    bool armed = false;
    bool inside = false;
    bool released = false;

    void Arm() {
        std::lock_guard<std::mutex> hold(lock);
        armed = true;
        inside = released = false;
    }
    // The native's side.
    void Pass() {
        std::unique_lock<std::mutex> hold(lock);
        if (!armed) return;
        armed = false;
        inside = true;
        changed.notify_all();
        changed.wait(hold, [&] { return released; });
    }
    bool WaitInside() {
        std::unique_lock<std::mutex> hold(lock);
        return changed.wait_for(hold, std::chrono::seconds(30), [&] { return inside; });
    }
    void Release() {
        std::lock_guard<std::mutex> hold(lock);
        released = true;
        changed.notify_all();
    }
};
Gate g_gate;

const jchar kHost[] = {'1', '2', '7', '.', '0', '.', '0', '.', '1'};
constexpr jsize kArrayLength = 64;

// What RegisterNatives was handed, by Java name.
std::vector<JNINativeMethod> g_registered;

jclass JNICALL FindClass(JNIEnv*, const char*) { return reinterpret_cast<jclass>(0x10); }
jint JNICALL RegisterNatives(JNIEnv*, jclass, const JNINativeMethod* methods, jint count) {
    g_registered.insert(g_registered.end(), methods, methods + count);
    return 0;
}
jmethodID JNICALL GetMethodID(JNIEnv*, jclass, const char*, const char*) { return reinterpret_cast<jmethodID>(0x20); }
jobject JNICALL NewGlobalRef(JNIEnv*, jobject obj) { return obj; }
void JNICALL DeleteLocalRef(JNIEnv*, jobject) {}
jboolean JNICALL ExceptionCheck(JNIEnv*) { return JNI_FALSE; }
void JNICALL ExceptionClear(JNIEnv*) {}
jsize JNICALL GetArrayLength(JNIEnv*, jarray) {
    g_gate.Pass();
    return kArrayLength;
}
void JNICALL GetByteArrayRegion(JNIEnv*, jbyteArray, jsize, jsize length, jbyte* out) {
    std::memset(out, 0x5A, static_cast<size_t>(length));
}
void JNICALL SetByteArrayRegion(JNIEnv*, jbyteArray, jsize, jsize, const jbyte*) {}
jbyteArray JNICALL NewByteArray(JNIEnv*, jsize) { return reinterpret_cast<jbyteArray>(0x30); }
jsize JNICALL GetStringLength(JNIEnv*, jstring) {
    g_gate.Pass();
    return sizeof kHost / sizeof kHost[0];
}
void JNICALL GetStringRegion(JNIEnv*, jstring, jsize start, jsize length, jchar* out) {
    std::memcpy(out, kHost + start, sizeof(jchar) * static_cast<size_t>(length));
}

JNINativeInterface_ MakeFunctions() {
    JNINativeInterface_ f{};
    f.FindClass = FindClass;
    f.RegisterNatives = RegisterNatives;
    f.GetMethodID = GetMethodID;
    f.NewGlobalRef = NewGlobalRef;
    f.DeleteLocalRef = DeleteLocalRef;
    f.ExceptionCheck = ExceptionCheck;
    f.ExceptionClear = ExceptionClear;
    f.GetArrayLength = GetArrayLength;
    f.GetByteArrayRegion = GetByteArrayRegion;
    f.SetByteArrayRegion = SetByteArrayRegion;
    f.NewByteArray = NewByteArray;
    f.GetStringLength = GetStringLength;
    f.GetStringRegion = GetStringRegion;
    return f;
}
const JNINativeInterface_ g_functions = MakeFunctions();

JNIEnv* Env() {
    static JNIEnv env{};
    env.functions = &g_functions;
    return &env;
}

void* Registered(const char* name) {
    if (g_registered.empty()) {
        JNIEnv env{};
        env.functions = &g_functions;
        EXPECT_TRUE(Android_NativeQELSocketBase_registerNatives(&env));
        EXPECT_TRUE(Android_NativeQELSocket_registerNatives(&env));
        EXPECT_TRUE(Android_NativeQELSSLSocket_registerNatives(&env));
    }
    for (const JNINativeMethod& m : g_registered)
        if (std::strcmp(m.name, name) == 0) return m.fnPtr;
    ADD_FAILURE() << name << " was not registered";
    return nullptr;
}

}  // namespace

TEST(SocketNativesThreaded, AHandleDestroyedByManyThreadsAtOnceIsDeletedOnce) {
    auto create = reinterpret_cast<jlong (*)(JNIEnv*, jobject)>(Registered("nativeCreateSocket"));
    auto createTls = reinterpret_cast<jlong (*)(JNIEnv*, jobject)>(Registered("nativeCreateSSLSocket"));
    auto destroy = reinterpret_cast<void (*)(JNIEnv*, jobject, jlong)>(Registered("nativeDestroySocket"));
    ASSERT_TRUE(create && createTls && destroy);

    for (int round = 0; round < 100; ++round) {
        const jlong handle = round % 2 ? create(nullptr, nullptr) : createTls(nullptr, nullptr);
        ASSERT_NE(FindSockVars(handle), nullptr);
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t) {
            threads.emplace_back([&] {
                ++ready;
                while (ready < 4) std::this_thread::yield();
                destroy(nullptr, nullptr, handle);
            });
        }
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(FindSockVars(handle), nullptr);
    }
}

namespace {

using Create = jlong (*)(JNIEnv*, jobject);
using Destroy = void (*)(JNIEnv*, jobject, jlong);
using Connect = jboolean (*)(JNIEnv*, jobject, jlong, jstring, jint, jint);
using Read = jint (*)(JNIEnv*, jobject, jlong, jbyteArray, jint, jint);
using Write = jboolean (*)(JNIEnv*, jobject, jlong, jbyteArray, jint, jint);
using Handle = void (*)(JNIEnv*, jobject, jlong);
using Port = jint (*)(JNIEnv*, jobject, jlong);

const jstring kJavaHost = reinterpret_cast<jstring>(0x40);
const jbyteArray kJavaArray = reinterpret_cast<jbyteArray>(0x50);

// A loopback listener whose accepted peers stay open and silent: a read on a connected socket
// blocks until something ends it.
class Listener {
public:
    Listener() {
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&address), size) != 0 || listen(m_fd, 64) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &size) != 0)
            return;
        m_port = ntohs(address.sin_port);
    }
    ~Listener() {
        for (int fd : m_peers) close(fd);
        if (m_fd >= 0) close(m_fd);
    }
    int port() const { return m_port; }
    void AcceptOne() {
        const int fd = accept(m_fd, nullptr, nullptr);
        if (fd >= 0) m_peers.push_back(fd);
    }

private:
    int m_fd = -1;
    int m_port = 0;
    std::vector<int> m_peers;
};

}  // namespace

TEST(SocketNativesThreaded, ADestroyWhileACallIsInsideLeavesTheCallItsObjectAndRefusesLaterCalls) {
    auto create = reinterpret_cast<Create>(Registered("nativeCreateSocket"));
    auto destroy = reinterpret_cast<Destroy>(Registered("nativeDestroySocket"));
    auto connect = reinterpret_cast<Connect>(Registered("nativeConnect"));
    auto read = reinterpret_cast<Read>(Registered("nativeRead"));
    auto write = reinterpret_cast<Write>(Registered("nativeWrite"));
    ASSERT_TRUE(create && destroy && connect && read && write);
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
            const jlong handle = create(nullptr, nullptr);
            ASSERT_NE(handle, 0);
            if (k.connected) {
                ASSERT_TRUE(connect(Env(), nullptr, handle, kJavaHost, listener.port(), 5000));
                listener.AcceptOne();
            }
            g_gate.Arm();
            int answer = 1234;
            std::thread inFlight([&] { answer = k.run(native, handle, listener.port()); });
            ASSERT_TRUE(g_gate.WaitInside());
            destroy(nullptr, nullptr, handle);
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
    const jlong handle = create(nullptr, nullptr);
    destroy(nullptr, nullptr, handle);
    destroy(nullptr, nullptr, handle);
    EXPECT_EQ(read(Env(), nullptr, handle, kJavaArray, 0, 16), -1);
    EXPECT_FALSE(write(Env(), nullptr, handle, kJavaArray, 0, 16));
}

TEST(SocketNativesThreaded, DestroyRacingCloseShutdownAndQueriesOnConnectedHandles) {
    auto create = reinterpret_cast<Create>(Registered("nativeCreateSocket"));
    auto destroy = reinterpret_cast<Destroy>(Registered("nativeDestroySocket"));
    auto connect = reinterpret_cast<Connect>(Registered("nativeConnect"));
    auto close = reinterpret_cast<Handle>(Registered("nativeCloseSocket"));
    auto shutdown = reinterpret_cast<Handle>(Registered("nativeShutdown"));
    auto port = reinterpret_cast<Port>(Registered("nativeGetLocalPort"));
    auto timeout = reinterpret_cast<void (*)(JNIEnv*, jobject, jlong, jint)>(Registered("nativeSetSoTimeout"));
    ASSERT_TRUE(create && destroy && connect && close && shutdown && port && timeout);
    Listener listener;
    ASSERT_NE(listener.port(), 0);

    for (int round = 0; round < 50; ++round) {
        const jlong handle = create(nullptr, nullptr);
        ASSERT_TRUE(connect(Env(), nullptr, handle, kJavaHost, listener.port(), 5000));
        listener.AcceptOne();
        std::atomic<int> ready{0};
        std::vector<std::thread> threads;
        threads.emplace_back([&] {
            ++ready;
            while (ready < 3) std::this_thread::yield();
            for (int i = 0; i < 20; ++i) {
                port(nullptr, nullptr, handle);
                timeout(nullptr, nullptr, handle, 5);
                shutdown(nullptr, nullptr, handle);
            }
        });
        threads.emplace_back([&] {
            ++ready;
            while (ready < 3) std::this_thread::yield();
            close(nullptr, nullptr, handle);
        });
        ++ready;
        while (ready < 3) std::this_thread::yield();
        destroy(nullptr, nullptr, handle);
        for (std::thread& t : threads) t.join();
        EXPECT_EQ(FindSockVars(handle), nullptr);
        EXPECT_EQ(port(nullptr, nullptr, handle), 0);
    }
}
