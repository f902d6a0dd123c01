/*
 * Runs the JNI environment helpers against a fake JavaVM whose function table answers the
 * environment, attach and detach calls. The counters are shared by a test's threads, while the
 * attached flags and the environment belong to each thread, so the tests do their work in new
 * threads. The fixture zeroes the counters before it installs the VM. Final detach counts are read
 * after join, because the detach comes as the worker ends.
 */
#include "Android/JNIHelpers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// A stand-in VM that counts attaches and detaches per process and knows per thread whether it is
// attached (or is one of "its own" Java threads).
std::atomic<int> g_attaches{0};
std::atomic<int> g_detaches{0};
std::atomic<bool> g_failAttach{false};
// A new thread starts with both flags false, so it counts as detached whatever earlier threads
// did.
thread_local bool t_attached = false;
thread_local bool t_javaThread = false;
thread_local JNIEnv t_env;  // its address is the thread's environment

jint JNICALL FakeGetEnv(JavaVM*, void** env, jint version) {
    if (version != JNI_VERSION_1_6) return JNI_EVERSION;
    if (!t_attached && !t_javaThread) {
        *env = nullptr;
        return JNI_EDETACHED;
    }
    *env = &t_env;
    return JNI_OK;
}

jint JNICALL FakeAttach(JavaVM*, void** env, void*) {
    if (g_failAttach) {
        *env = nullptr;
        return JNI_ERR;
    }
    ++g_attaches;
    t_attached = true;
    *env = &t_env;
    return JNI_OK;
}

jint JNICALL FakeDetach(JavaVM*) {
    EXPECT_TRUE(t_attached) << "detached a thread that was not attached";
    ++g_detaches;
    t_attached = false;
    return JNI_OK;
}

JNIInvokeInterface_ MakeFunctions() {
    JNIInvokeInterface_ f{};
    f.GetEnv = FakeGetEnv;
    f.AttachCurrentThread = FakeAttach;
    f.DetachCurrentThread = FakeDetach;
    return f;
}

// Static storage keeps the table alive for each fixture's VM, which holds only a pointer to it.
const JNIInvokeInterface_ g_functions = MakeFunctions();

class JNIHelpers : public ::testing::Test {
protected:
    void SetUp() override {
        vm.functions = &g_functions;
        g_attaches = 0;
        g_detaches = 0;
        g_failAttach = false;
        JNIHelpers_Initalize(&vm);
    }
    // The VM is a fixture member and dies after this, so the helpers are given null first.
    void TearDown() override { JNIHelpers_Initalize(nullptr); }

    JavaVM vm{};
};

}  // namespace

TEST_F(JNIHelpers, WithoutAVmThereIsNoEnvironmentAndNothingIsStored) {
    JNIHelpers_Initalize(nullptr);
    std::thread([&] {
        EXPECT_EQ(GetEnv(), nullptr);
        JNIHelpers_Initalize(&vm);  // a VM appears later: this thread is attached then
        EXPECT_EQ(GetEnv(), &t_env);
    }).join();
    // The first GetEnv had no VM to attach to, so the single attach comes from the second call.
    EXPECT_EQ(g_attaches, 1);
    EXPECT_EQ(g_detaches, 1);
}

TEST_F(JNIHelpers, AWorkerThreadIsAttachedOnceAndDetachedWhenItEnds) {
    std::thread([] {
        JNIEnv* first = GetEnv();
        EXPECT_EQ(first, &t_env);
        EXPECT_EQ(GetEnv(), first);
        EXPECT_EQ(g_attaches, 1);
        EXPECT_EQ(g_detaches, 0);
    }).join();
    EXPECT_EQ(g_attaches, 1);
    EXPECT_EQ(g_detaches, 1);
}

TEST_F(JNIHelpers, ThreadsTheVmAlreadyRunsAreNotAttachedOrDetached) {
    std::thread([] {
        t_javaThread = true;  // a Java thread calling a native without setEnvironment
        EXPECT_EQ(GetEnv(), &t_env);
    }).join();
    std::thread([] {
        // Only the address matters. GetEnv must return it although both flags are false here,
        // which without SetEnv would lead to an attach.
        JNIEnv own;
        EXPECT_EQ(SetEnv(&own), 0);  // setEnvironment
        EXPECT_EQ(GetEnv(), &own);
    }).join();
    EXPECT_EQ(g_attaches, 0);
    EXPECT_EQ(g_detaches, 0);
}

TEST_F(JNIHelpers, AFailedAttachIsNotStored) {
    std::thread([] {
        g_failAttach = true;
        EXPECT_EQ(GetEnv(), nullptr);
        g_failAttach = false;
        EXPECT_EQ(GetEnv(), &t_env);
    }).join();
    // FakeAttach returns before counting when told to fail, so the one attach is the retry's.
    EXPECT_EQ(g_attaches, 1);
    EXPECT_EQ(g_detaches, 1);
}

TEST_F(JNIHelpers, EveryThreadGetsItsOwnEnvironment) {
    constexpr int kThreads = 8;
    // Sized before the threads start, so each writes its own element and nothing reallocates.
    std::vector<JNIEnv*> envs(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&envs, i] {
            envs[i] = GetEnv();
            for (int k = 0; k < 100; ++k) ASSERT_EQ(GetEnv(), envs[i]);
        });
    }
    for (auto& t : threads) t.join();
    for (int i = 0; i < kThreads; ++i) {
        EXPECT_NE(envs[i], nullptr);
        for (int j = i + 1; j < kThreads; ++j) EXPECT_NE(envs[i], envs[j]);
    }
    // Eight threads make 101 calls each, 808 in all, yet only the first call in each thread
    // attaches.
    EXPECT_EQ(g_attaches, kThreads);
    EXPECT_EQ(g_detaches, kThreads);
}
