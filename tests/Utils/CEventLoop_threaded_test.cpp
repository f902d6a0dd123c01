/*
 * Runs one event loop on its own thread and checks what happens to messages pushed from the test,
 * from helper threads and from the handler itself. Closing the handler holds the loop's thread
 * inside OnEvent, so a test can fill the queue, pause, exit or destroy the loop at a known point,
 * and opening it lets the work go on. The handler records messages as entered, handled or
 * discarded, and the pool records released buffers, so each outcome can be compared by tag. A push
 * returns 1 when the message is accepted and 0 when it is refused, and its buffer is released
 * either way.
 */
#include "Utils/CEventLoop.h"

#include "EventLoopTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using namespace RDP::Utils;
using namespace qeltest;
using Tags = std::vector<uint32_t>;

namespace {

// The loop is declared last because it uses the handler and the handler's messages use the pool;
// it must go first.
struct LoopFixture : ::testing::Test {
    RecordingPool pool;
    RecordingHandler handler;
    std::unique_ptr<CEventLoop> loop;

    // The limit counts queued messages only; the one being handled has already left the queue. The
    // loop is registered but not started, so tests can also push before Start.
    void Make(unsigned limit) {
        loop.reset(new CEventLoop(limit, "test_loop"));
        loop->SetHandler(&handler);
    }
    int Push(uint32_t tag, uint32_t id = EventMsgId::MsgChannelData) {
        CRdpEventMsg msg = Work(pool, tag, id);
        return loop->PushEvent(msg);
    }
    // Pushes from a thread of its own; result is -1 until the push returned.
    std::thread PushLater(uint32_t tag, std::atomic<int>& result) {
        // Set before the thread exists, so a later -1 can only mean that the push is still
        // blocked. The caller's atomic is held by reference and must live until the thread is
        // joined.
        result = -1;
        return std::thread([this, tag, &result] { result = Push(tag); });
    }
    void TearDown() override {
        // Opened before the loop is deleted, because deletion joins the loop's thread, which would
        // never leave a closed handler. This also covers a test that an ASSERT ended early.
        handler.Open();
        loop.reset();
    }
};

}  // namespace

TEST_F(LoopFixture, HandsMessagesToTheHandlerInOrderAndReleasesTheirBuffers) {
    Make(4);
    ASSERT_EQ(loop->Start(), 1);
    // Fifty messages against a limit of 4: whenever the loop falls behind, the push blocks instead
    // of failing, and the order must survive that.
    for (uint32_t i = 1; i <= 50; ++i) ASSERT_EQ(Push(i), 1);
    ASSERT_EQ(loop->WaitUntilAllEventsProcessed(), 1);
    Tags expected;
    for (uint32_t i = 1; i <= 50; ++i) expected.push_back(i);
    EXPECT_EQ(handler.handled(), expected);
    EXPECT_EQ(pool.released(), expected);
    EXPECT_TRUE(handler.discarded().empty());
    EXPECT_NE(handler.threads().front(), std::this_thread::get_id());
}

TEST_F(LoopFixture, PushClearsTheCallersBuffer) {
    Make(4);
    CRdpEventMsg queued = Work(pool, 1);
    CRdpEventMsg dropped = Work(pool, 2);
    // A refused push takes the buffer as well, so the caller must not release it after a 0.
    EXPECT_EQ(loop->PushEvent(dropped), 0);  // not started
    EXPECT_EQ(dropped.buffer, nullptr);
    ASSERT_EQ(loop->Start(), 1);
    EXPECT_EQ(loop->PushEvent(queued), 1);
    EXPECT_EQ(queued.buffer, nullptr);
}

TEST_F(LoopFixture, PushesBeforeStartAreDiscardedAndReleased) {
    Make(4);
    EXPECT_EQ(Push(20), 0);
    EXPECT_EQ(Push(1, EventMsgId::MsgExitLoop), 0);  // loop-internal: no callback, buffer still freed
    EXPECT_EQ(handler.discarded(), Tags{20});
    EXPECT_EQ(pool.released(), (Tags{20, 1}));
    // With no thread running there is nothing to wait for, and the wait reports 0 instead of
    // blocking.
    EXPECT_EQ(loop->WaitUntilAllEventsProcessed(), 0);

    // Once Start returned, nothing is lost, even before the thread reached its body.
    ASSERT_EQ(loop->Start(), 1);
    EXPECT_EQ(Push(21), 1);
    EXPECT_EQ(loop->WaitUntilAllEventsProcessed(), 1);
    EXPECT_EQ(handler.handled(), Tags{21});
}

TEST_F(LoopFixture, WaitForAnIdleLoopReturnsAtOnce) {
    Make(4);
    ASSERT_EQ(loop->Start(), 1);
    EXPECT_EQ(loop->WaitUntilAllEventsProcessed(), 1);
    EXPECT_EQ(loop->Start(), 0);  // already running
}

TEST_F(LoopFixture, PauseBlocksProducersWhileTheLoopKeepsDraining) {
    Make(8);
    ASSERT_EQ(loop->Start(), 1);
    handler.Close();
    ASSERT_EQ(Push(1), 1);
    ASSERT_EQ(Push(2), 1);
    // Message 1 is now held in OnEvent and message 2 is still queued, so the pause begins with
    // work outstanding.
    ASSERT_TRUE(Eventually([&] { return handler.entered() == Tags{1}; }));
    loop->Pause();

    std::atomic<int> result;
    std::thread producer = PushLater(3, result);
    handler.Open();  // queued work goes on while paused
    // Both earlier messages are done before Resume, so the queue is empty and only the pause can
    // be holding the producer.
    ASSERT_TRUE(Eventually([&] { return handler.handled() == (Tags{1, 2}); }));
    Settle();
    EXPECT_EQ(result, -1) << "a push to a paused loop must wait even with an empty queue";

    loop->Resume();
    producer.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(loop->WaitUntilAllEventsProcessed(), 1);
    EXPECT_EQ(handler.handled(), (Tags{1, 2, 3}));
}

TEST_F(LoopFixture, PauseThatEndsRechecksTheQueueLimit) {
    // Message 1 is in the handler and does not count, so this limit leaves exactly one free place
    // for the two producers that the pause holds back.
    Make(1);
    ASSERT_EQ(loop->Start(), 1);
    handler.Close();
    ASSERT_EQ(Push(1), 1);
    ASSERT_TRUE(Eventually([&] { return handler.entered() == Tags{1}; }));
    loop->Pause();
    std::atomic<int> a, b;
    std::thread pa = PushLater(2, a);
    std::thread pb = PushLater(3, b);
    Settle();
    loop->Resume();
    // One of the two fits; the other must wait for the consumer rather than overfill the queue.
    ASSERT_TRUE(Eventually([&] { return a == 1 || b == 1; }));
    Settle();
    // The handler is still closed, so nothing has left the queue: a producer that did not look at
    // the limit again after the pause would have returned 1 here.
    EXPECT_TRUE(a == -1 || b == -1);
    handler.Open();
    pa.join();
    pb.join();
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(loop->WaitUntilAllEventsProcessed(), 1);
    // Only the count is checked, since either producer may win the free place.
    EXPECT_EQ(handler.handled().size(), 3u);
}

TEST_F(LoopFixture, WaitUntilAllEventsProcessedWaitsForTheMessageInFlight) {
    Make(4);
    ASSERT_EQ(loop->Start(), 1);
    handler.Close();
    ASSERT_EQ(Push(1), 1);
    ASSERT_TRUE(Eventually([&] { return handler.entered() == Tags{1}; }));  // queue empty, message in OnEvent

    std::atomic<int> drained{-1};
    std::thread waiter([&] { drained = loop->WaitUntilAllEventsProcessed(); });
    Settle();
    EXPECT_EQ(drained, -1);
    handler.Open();
    waiter.join();
    EXPECT_EQ(drained, 1);
    EXPECT_EQ(handler.handled(), Tags{1});
}

TEST_F(LoopFixture, ExitLoopFinishesQueuedWorkThenEnds) {
    Make(8);
    ASSERT_EQ(loop->Start(), 1);
    handler.Close();
    for (uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(Push(i), 1);
    ASSERT_TRUE(Eventually([&] { return !handler.entered().empty(); }));
    loop->ExitLoop();
    loop->ExitLoop();  // second call does nothing
    // Refused although the loop's thread is still alive and busy with message 1: ExitLoop closes
    // the queue to new work at once.
    EXPECT_EQ(Push(4), 0);
    handler.Open();
    EXPECT_EQ(loop->Join(), 1);
    EXPECT_FALSE(loop->isRunning());
    EXPECT_EQ(handler.handled(), (Tags{1, 2, 3}));
    EXPECT_EQ(handler.discarded(), Tags{4});
    // Tag 4 comes first because the refused push released it immediately, while 1 to 3 waited for
    // the handler to open.
    EXPECT_EQ(pool.released(), (Tags{4, 1, 2, 3}));
    EXPECT_EQ(loop->Start(), 0);  // never restarted
    loop->ExitLoop();
    EXPECT_EQ(loop->WaitUntilAllEventsProcessed(), 0);
}

TEST_F(LoopFixture, PushedExitMessageEndsTheLoopAfterEarlierWork) {
    Make(8);
    ASSERT_EQ(loop->Start(), 1);
    ASSERT_EQ(Push(1), 1);
    // The exit message is accepted and queued like any other, so message 1 is handled first. The
    // handler never sees tag 2, yet its buffer is released.
    ASSERT_EQ(Push(2, EventMsgId::MsgExitLoop), 1);
    EXPECT_EQ(loop->Join(), 1);
    EXPECT_EQ(handler.handled(), Tags{1});
    EXPECT_EQ(pool.released(), (Tags{1, 2}));
}

TEST_F(LoopFixture, FailingHandlerEndsTheLoopAndTheRestIsDiscarded) {
    Make(8);
    ASSERT_EQ(loop->Start(), 1);
    // Closed until all five are queued; otherwise the loop could end on message 1 while the later
    // pushes were still being made, and they would return 0.
    handler.Close();
    handler.FailOn(1);
    for (uint32_t i = 1; i <= 5; ++i) ASSERT_EQ(Push(i), 1);
    handler.Open();
    EXPECT_EQ(loop->Join(), 1);
    // The message that failed counts as handled, so it is not discarded a second time.
    EXPECT_EQ(handler.handled(), Tags{1});
    EXPECT_EQ(handler.discarded(), (Tags{2, 3, 4, 5}));
    EXPECT_EQ(pool.released(), (Tags{1, 2, 3, 4, 5}));
    EXPECT_EQ(Push(6), 0);
    EXPECT_EQ(pool.released().back(), 6u);
}

TEST_F(LoopFixture, LoopWithoutHandlerReleasesBuffersAndKeepsRunning) {
    // Built without Make, which would register the handler.
    loop.reset(new CEventLoop(4, "bare_loop"));
    ASSERT_EQ(loop->Start(), 1);
    for (uint32_t i = 1; i <= 6; ++i) ASSERT_EQ(Push(i), 1);
    ASSERT_EQ(loop->WaitUntilAllEventsProcessed(), 1);
    EXPECT_TRUE(loop->isRunning());
    EXPECT_EQ(pool.released(), (Tags{1, 2, 3, 4, 5, 6}));
}

TEST_F(LoopFixture, FullQueueBlocksTheProducerUntilTheLoopTakesAMessage) {
    Make(12);
    ASSERT_EQ(loop->Start(), 1);
    handler.Close();
    ASSERT_EQ(Push(1), 1);
    ASSERT_TRUE(Eventually([&] { return handler.entered() == Tags{1}; }));
    // Message 1 is in flight, so 2 to 13 fill all twelve places and message 14 is the first that
    // has to wait.
    for (uint32_t i = 2; i <= 13; ++i) ASSERT_EQ(Push(i), 1);  // twelve queued behind the stalled one

    std::atomic<int> result;
    std::thread producer = PushLater(14, result);
    Settle();
    EXPECT_EQ(result, -1);
    handler.Open();
    producer.join();
    EXPECT_EQ(result, 1);
    EXPECT_EQ(loop->WaitUntilAllEventsProcessed(), 1);
    EXPECT_EQ(handler.handled().size(), 14u);
}

TEST_F(LoopFixture, ExitReleasesProducersBlockedOnAFullOrPausedQueue) {
    Make(1);
    ASSERT_EQ(loop->Start(), 1);
    handler.Close();
    ASSERT_EQ(Push(1), 1);
    ASSERT_TRUE(Eventually([&] { return handler.entered() == Tags{1}; }));
    ASSERT_EQ(Push(2), 1);  // queue full
    std::atomic<int> full;
    std::thread blockedOnFull = PushLater(3, full);
    Settle();
    // The producer was blocked by the full queue; the pause now adds a second reason to wait, and
    // the exit must override both.
    loop->Pause();
    EXPECT_EQ(full, -1);

    loop->ExitLoop();
    // Joined while the handler is still closed, so the exit itself freed the producer, not a place
    // in the queue.
    blockedOnFull.join();
    EXPECT_EQ(full, 0);
    EXPECT_EQ(handler.discarded(), Tags{3});
    // Messages 1 and 2 are still waiting for the handler, so only the refused one has been
    // released so far.
    EXPECT_EQ(pool.released(), Tags{3});

    handler.Open();  // queued before the exit: still handled
    EXPECT_EQ(loop->Join(), 1);
    EXPECT_EQ(handler.handled(), (Tags{1, 2}));
}

TEST_F(LoopFixture, ExitReleasesProducersBlockedOnAPause) {
    Make(4);
    ASSERT_EQ(loop->Start(), 1);
    // The queue is empty with room for four, which leaves the pause as the only thing that can
    // block the push.
    loop->Pause();
    std::atomic<int> result;
    std::thread producer = PushLater(1, result);
    Settle();
    EXPECT_EQ(result, -1);
    loop->ExitLoop();
    producer.join();
    EXPECT_EQ(result, 0);
    EXPECT_EQ(pool.released(), Tags{1});
    EXPECT_EQ(loop->Join(), 1);
}

TEST_F(LoopFixture, DestroyingALoopEndsItDiscardsItsQueueAndUnregistersTheHandler) {
    Make(8);
    EXPECT_EQ(handler.getEventLoop(), loop.get());
    ASSERT_EQ(loop->Start(), 1);
    handler.Close();
    for (uint32_t i = 1; i <= 3; ++i) ASSERT_EQ(Push(i), 1);
    ASSERT_TRUE(Eventually([&] { return !handler.entered().empty(); }));
    // The deletion below blocks this thread until the handler opens, so another thread has to open
    // it.
    std::thread opener([&] {
        Settle();
        handler.Open();
    });
    loop.reset();  // not joined by anyone first: the loop ends and joins its own thread
    opener.join();
    EXPECT_EQ(handler.getEventLoop(), nullptr);
    // What was queued before the deletion is still handled, in order, before the loop's thread is
    // joined.
    EXPECT_EQ(handler.handled(), (Tags{1, 2, 3}));
    EXPECT_EQ(pool.released(), (Tags{1, 2, 3}));

    // Without a loop the handler works inline again.
    CRdpEventMsg msg = Work(pool, 4);
    EXPECT_EQ(handler.PushEvent(msg), 1);
    EXPECT_EQ(handler.handled().back(), 4u);
}

TEST_F(LoopFixture, AnOldLoopGoingAwayLeavesANewerRegistrationAlone) {
    Make(4);
    CEventLoop newer(4, "newer_loop");
    newer.SetHandler(&handler);
    EXPECT_EQ(handler.getEventLoop(), &newer);
    // The old loop may clear the handler's registration only if it still points to itself;
    // otherwise the handler would lose the newer loop.
    loop.reset();
    EXPECT_EQ(handler.getEventLoop(), &newer);
    newer.SetHandler(nullptr);
    EXPECT_EQ(handler.getEventLoop(), nullptr);
}

TEST_F(LoopFixture, HandlerWithoutALoopProcessesInlineOnTheCallersThread) {
    RecordingHandler inlineHandler;
    ASSERT_EQ(inlineHandler.getEventLoop(), nullptr);
    CRdpEventMsg ok = Work(pool, 1);
    EXPECT_EQ(inlineHandler.PushEvent(ok), 1);
    EXPECT_EQ(ok.buffer, nullptr);
    inlineHandler.FailOn(2);
    CRdpEventMsg failing = Work(pool, 2);
    // Inline, the return value carries the handler's own outcome: 0 means that it failed, not that
    // the message was refused.
    EXPECT_EQ(inlineHandler.PushEvent(failing), 0);
    EXPECT_EQ(inlineHandler.handled(), (Tags{1, 2}));
    EXPECT_EQ(inlineHandler.threads().front(), std::this_thread::get_id());
    EXPECT_EQ(pool.released(), (Tags{1, 2}));
}

namespace {
// Pushes to its own loop from inside OnEvent and asks it to drain: neither may deadlock.
struct SelfPushingHandler : RecordingHandler {
    RecordingPool* pool = nullptr;
    int waitResult = -1;
    bool OnEvent(CRdpEventMsg& msg) override {
        // Only tag 1 pushes more, so messages 10 to 12 do not start another round.
        if (msg.param1 == 1) {
            // The message in flight is this very one, so a real wait could never end; the call
            // returns 0 instead.
            waitResult = getEventLoop()->WaitUntilAllEventsProcessed();
            // Three pushes against a limit of 1: blocking would be fatal, since the only thread
            // that empties the queue is the one pushing.
            for (uint32_t t = 10; t < 13; ++t) {
                CRdpEventMsg more = Work(*pool, t);
                PushEvent(more);
            }
        }
        return RecordingHandler::OnEvent(msg);
    }
};
}  // namespace

TEST_F(LoopFixture, TheLoopsOwnThreadNeitherBlocksOnItsQueueNorWaitsForItself) {
    SelfPushingHandler self;
    self.pool = &pool;
    loop.reset(new CEventLoop(1, "self_loop"));
    loop->SetHandler(&self);
    ASSERT_EQ(loop->Start(), 1);
    ASSERT_EQ(Push(1), 1);
    loop->Pause();  // even a paused loop takes its own messages
    ASSERT_TRUE(Eventually([&] { return self.handled().size() == 4; }));
    EXPECT_EQ(self.waitResult, 0);
    EXPECT_EQ(self.handled(), (Tags{1, 10, 11, 12}));
    loop->Resume();
    // The local handler dies before TearDown deletes the loop, so it must be unregistered here.
    loop->SetHandler(nullptr);
}
