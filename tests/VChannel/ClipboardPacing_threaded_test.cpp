// The clipboard's answers to a storm of data requests: one in flight at a time, the rest waiting in
// the loop's bounded queue and then in the receive thread, whatever the transport does; a platform
// that answers from another thread; the client's clipboard replaced while an answer is in the
// transport; the session's end while one is.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "Session/CChannelManager.h"
#include "Utils/CEventLoopManager.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "tests/VChannel/ChannelHarness.h"
#include "tests/VChannel/QuietClipboard.h"

using qeltest::Bytes;
using RDP::VChannel::CClipboardVChannel;

namespace {

using namespace std::chrono_literals;

// A transport whose writes wait while it is held, as a server's that reads nothing; its close ends
// them. It records what it wrote.
class HeldSocket : public RDP::IRdpSocket {
public:
    int IsConnected() const override { return m_closed ? 0 : 1; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("10.0.0.2"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("phone"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    int Send(const RdpReader* data, unsigned length) override {
        std::unique_lock<std::mutex> lock(m_mutex);
        ++m_waiting;
        m_changed.notify_all();
        m_changed.wait(lock, [this] { return !m_held || m_closed; });
        --m_waiting;
        if (m_closed || !data || !data->has(length)) return -1;
        m_sent.emplace_back(data->p, data->p + length);
        return static_cast<int>(length);
    }
    int CloseSocket() override {
        Close();
        return 1;
    }

    void Hold(bool held) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = held;
        m_changed.notify_all();
    }
    void Close() {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        m_changed.notify_all();
    }
    // Waits until a write waits (true) or 10 s passed.
    bool WaitForBlockedWrite() {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, 10s, [this] { return m_waiting > 0; });
    }
    std::vector<Bytes> sent() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_sent;
    }
    std::vector<Bytes> messages() const { return qeltest::Messages(sent()); }

private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_closed = false;
    unsigned m_waiting = 0;
    std::vector<Bytes> m_sent;
};

Bytes Message(uint16_t type, uint16_t flags, const Bytes& body) {
    const uint32_t len = static_cast<uint32_t>(body.size());
    Bytes b = {uint8_t(type), 0, uint8_t(flags), 0, uint8_t(len), uint8_t(len >> 8), uint8_t(len >> 16), uint8_t(len >> 24)};
    b.insert(b.end(), body.begin(), body.end());
    return b;
}

const Bytes kRequest = Message(4, 0, {13, 0, 0, 0});

Bytes Text(size_t size, uint8_t seed) {
    Bytes b(size);
    for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>(seed + i * 7 + (i >> 9));
    return b;
}

// The user's text, which another thread may replace; the answer is made on the loop's thread, or on
// a thread of its own after a pause (as an app that answers from its UI thread).
class DeviceClipboard : public qeltest::QuietClipboard {
public:
    ~DeviceClipboard() override { JoinAnswerer(); }
    // The answering thread may still be inside the channel after the loop went on: done before the
    // channel goes (as the natives' scope holds the session for them).
    void JoinAnswerer() {
        if (m_answerer.joinable()) m_answerer.join();
    }
    int GetClientSelection(unsigned) override {
        ++asked;
        const Bytes bytes = text();
        if (!fromAnotherThread) {
            RdpReader data(bytes.data(), bytes.size());
            return SendSelection(&data, static_cast<unsigned>(bytes.size()));
        }
        if (m_answerer.joinable()) m_answerer.join();
        m_answerer = std::thread([this, bytes] {
            std::this_thread::sleep_for(2ms);
            RdpReader data(bytes.data(), bytes.size());
            SendSelection(&data, static_cast<unsigned>(bytes.size()));
        });
        return 1;
    }
    // The user copies: the text changes and the client's Format List goes out.
    int Copy(const Bytes& bytes) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_text = bytes;
        }
        return SendFormatList(m_list);
    }
    Bytes text() const {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_text;
    }
    std::atomic<unsigned> asked{0};
    bool fromAnotherThread = false;

private:
    mutable std::mutex m_mutex;
    Bytes m_text;
    RDP::CClipboardFormats m_list;
    std::thread m_answerer;
};

struct Connection {
    DeviceClipboard platform;  // outlives its channel
    HeldSocket socket;
    RDP::CRdpConnecter connecter{socket};
    CClipboardVChannel channel{&connecter};
    explicit Connection(bool loop) {
        connecter.setErrorInfo(0);
        connecter.getIOChannel()->setChannelId(1003);
        channel.setPlatformManager(platform);
        if (loop) {
            connecter.AddChannel(channel, "clipboard_loop", 10);
        } else {
            connecter.RegisterStaticChannel(channel);
        }
        channel.setChannelId(1005);
        if (loop) connecter.getEventLoopManager()->StartAll();
    }
    ~Connection() {
        socket.Hold(false);
        connecter.getEventLoopManager()->ClearAll();
        platform.JoinAnswerer();
    }
    // As the receive thread hands a message in one chunk to the channel's loop.
    int Receive(const Bytes& message) {
        Bytes pdu;
        for (uint32_t v : {static_cast<uint32_t>(message.size()), 0x13u})
            for (int i = 0; i < 4; ++i) pdu.push_back(static_cast<uint8_t>(v >> (8 * i)));
        pdu.insert(pdu.end(), message.begin(), message.end());
        RdpReader in(pdu.data(), pdu.size());
        return connecter.getChannelManager()->ProcessChannelData(1005, &in, static_cast<unsigned>(pdu.size()));
    }
};

}  // namespace

// 40 pastes of a 64 KiB text while the server reads nothing: the first answer waits in the
// transport, ten requests wait in the loop's queue and the receive thread waits to queue the next;
// the platform was asked once and nothing else was built. Once the server reads, every paste gets
// the whole text.
TEST(ClipboardPacing, AStormOfRequestsWaitsBehindTheAnswerInTheTransport) {
    Connection c(true);
    const Bytes text = Text(64 << 10, 5);
    c.platform.Copy(text);
    c.socket.Hold(true);
    std::atomic<unsigned> received{0};
    std::thread receive([&] {
        for (int i = 0; i < 40; ++i) {
            EXPECT_EQ(c.Receive(kRequest), 1);
            ++received;
        }
    });
    ASSERT_TRUE(c.socket.WaitForBlockedWrite());
    // The receive thread takes what the queue has room for, then waits.
    for (int i = 0; i < 100 && received < 10; ++i) std::this_thread::sleep_for(5ms);
    std::this_thread::sleep_for(100ms);
    EXPECT_GE(received.load(), 10u);
    EXPECT_LE(received.load(), 11u) << "at most one request handled and the loop's ten queued";
    EXPECT_EQ(c.platform.asked.load(), 1u);
    EXPECT_EQ(c.socket.sent().size(), 1u) << "the list; the answer's first chunk waits";
    EXPECT_LE(c.connecter.getChannelManager()->getBudget().getInUse(), 11u * 16) << "the requests' bytes only";

    c.socket.Hold(false);
    receive.join();
    c.connecter.getEventLoopManager()->WaitUntilAllEventsProcessed();
    const std::vector<Bytes> sent = c.socket.messages();
    ASSERT_EQ(sent.size(), 41u);
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i], Message(5, 1, text)) << i;
    EXPECT_EQ(c.platform.asked.load(), 1u);
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u);
}

// An app that answers from another thread: the loop waits for that answer before it reads the next
// request, so the app is asked once, and each request gets one whole answer in order.
TEST(ClipboardPacing, AnAnswerFromAnotherThreadIsWaitedForAndKept) {
    Connection c(false);
    c.platform.fromAnotherThread = true;
    const Bytes text = Text(20000, 6);
    c.platform.Copy(text);
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(qeltest::Deliver(c.channel, kRequest), 1);
        EXPECT_EQ(c.socket.messages().size(), 2u + i) << "answered before the next request is read";
    }
    const std::vector<Bytes> sent = c.socket.messages();
    for (size_t i = 1; i < sent.size(); ++i) EXPECT_EQ(sent[i], Message(5, 1, text)) << i;
    EXPECT_EQ(c.platform.asked.load(), 1u);
    EXPECT_EQ(c.channel.getFailedAnswers(), 0u);
}

// The user copies while an answer of the old text waits in the transport: that answer goes out
// whole, then the list, and the next request gets the new text, never the old one kept.
TEST(ClipboardPacing, TheClipboardReplacedWhileAnAnswerIsInTheTransport) {
    Connection c(false);
    const Bytes before = Text(30000, 7), after = Text(500, 8);
    c.platform.Copy(before);
    ASSERT_EQ(qeltest::Deliver(c.channel, kRequest), 1);
    c.socket.Hold(true);
    std::thread loop([&] { EXPECT_EQ(qeltest::Deliver(c.channel, kRequest), 1); });
    ASSERT_TRUE(c.socket.WaitForBlockedWrite());
    std::thread app([&] { EXPECT_EQ(c.platform.Copy(after), 1); });
    std::this_thread::sleep_for(20ms);
    c.socket.Hold(false);
    loop.join();
    app.join();
    ASSERT_EQ(qeltest::Deliver(c.channel, kRequest), 1);
    const std::vector<Bytes> sent = c.socket.messages();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[1], Message(5, 1, before));
    EXPECT_EQ(sent[2], Message(5, 1, before));
    EXPECT_EQ(sent[3], Message(2, 4, {}));
    EXPECT_EQ(sent[4], Message(5, 1, after));
    EXPECT_EQ(c.platform.asked.load(), 2u);
}

// The session ends while the loop waits: for an answer in the transport (the close ends the write),
// and for an app that never answers (the stop ends the wait, long before the answer wait).
TEST(ClipboardPacing, TheSessionsEndEndsTheWaitForAnAnswer) {
    {
        Connection c(false);
        c.platform.Copy(Text(64 << 10, 9));
        ASSERT_EQ(qeltest::Deliver(c.channel, kRequest), 1);
        c.socket.Hold(true);
        auto handled = std::async(std::launch::async, [&] { return qeltest::Deliver(c.channel, kRequest); });
        ASSERT_TRUE(c.socket.WaitForBlockedWrite());
        c.socket.Close();
        ASSERT_EQ(handled.wait_for(10s), std::future_status::ready);
        handled.get();
    }
    {
        class Silent : public qeltest::QuietClipboard {
        } silent;
        qeltest::ChannelHarness h;
        CClipboardVChannel channel(&h.connecter);
        h.Join(channel);
        channel.setPlatformManager(silent);
        channel.setAnswerWait(60000);
        auto handled = std::async(std::launch::async, [&] { return qeltest::Deliver(channel, kRequest); });
        std::this_thread::sleep_for(50ms);
        h.connecter.getChannelManager()->StopWaitingForRoom();
        ASSERT_EQ(handled.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(handled.get(), 1);
        EXPECT_EQ(h.messages(), std::vector<Bytes>(1, Message(5, 2, {})));
    }
}

// A careless app copies again and again from another thread while the server pastes: every message
// goes out whole and every answer is one of the texts, whole.
TEST(ClipboardPacing, CopiesFromAnotherThreadDuringAStormOfPastes) {
    Connection c(false);
    const Bytes texts[2] = {Text(5000, 10), Text(7000, 11)};
    c.platform.Copy(texts[0]);
    std::atomic<bool> done{false};
    std::thread app([&] {
        for (unsigned i = 1; !done; ++i) {
            EXPECT_EQ(c.platform.Copy(texts[i % 2]), 1);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 300; ++i) ASSERT_EQ(qeltest::Deliver(c.channel, kRequest), 1);
    done = true;
    app.join();
    unsigned answers = 0;
    for (const Bytes& m : c.socket.messages()) {
        ASSERT_GE(m.size(), 8u);
        ASSERT_EQ(qeltest::Le32At(m, 4), m.size() - 8) << "a message of type " << int(m[0]) << " was mixed";
        if (m[0] != 5) continue;
        ++answers;
        EXPECT_TRUE(m == Message(5, 1, texts[0]) || m == Message(5, 1, texts[1]));
    }
    EXPECT_EQ(answers, 300u);
}

// An app that answers in the call that asks, but left one request unanswered (nothing on its
// clipboard for it): that one is answered with a failure after the wait, and the later ones,
// answered in their own call, get their data, not taken for the late answer of the one left.
TEST(ClipboardPacing, AnAppThatLeftOneRequestUnansweredAnswersTheNextOnes) {
    class Forgetful : public qeltest::QuietClipboard {
    public:
        int GetClientSelection(unsigned) override {
            if (asked++ == 0) return 1;
            RdpReader data(text.data(), text.size());
            return SendSelection(&data, static_cast<unsigned>(text.size()));
        }
        unsigned asked = 0;
        Bytes text = Text(300, 12);
    } app;
    qeltest::ChannelHarness h;
    CClipboardVChannel channel(&h.connecter);
    h.Join(channel);
    channel.setPlatformManager(app);
    channel.setAnswerWait(50);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(qeltest::Deliver(channel, kRequest), 1);
    const std::vector<Bytes> expected = {Message(5, 2, {}), Message(5, 1, app.text), Message(5, 1, app.text)};
    EXPECT_EQ(h.messages(), expected);
    EXPECT_EQ(app.asked, 2u) << "the third answered from the kept answer";
    EXPECT_EQ(channel.getFailedAnswers(), 1u);
}

// The platform answers a request of the last connection's after the loop stopped waiting for it and
// the next connection began: that answer never goes out on the next connection, where no server
// asked for it (a server takes each answer for its next request's).
TEST(ClipboardPacing, ALastConnectionsLateAnswerNeverGoesOutOnTheNext) {
    class Slow : public qeltest::QuietClipboard {
    public:
        int GetClientSelection(unsigned) override {
            ++asked;
            return 1;
        }
        int Answer(const Bytes& text) {
            RdpReader data(text.data(), text.size());
            return SendSelection(&data, static_cast<unsigned>(text.size()));
        }
        std::atomic<unsigned> asked{0};
    } app;
    qeltest::ChannelHarness h;
    CClipboardVChannel channel(&h.connecter);
    h.Join(channel);
    channel.setPlatformManager(app);
    channel.setAnswerWait(300);  // the late answer comes within the next 300 ms, however loaded the machine
    ASSERT_EQ(qeltest::Deliver(channel, kRequest), 1);
    ASSERT_EQ(h.messages(), std::vector<Bytes>(1, Message(5, 2, {})));

    channel.ResetState();  // the next connection
    channel.setChannelId(1005);
    const Bytes late = Text(400, 13), fresh = Text(500, 14);
    EXPECT_EQ(app.Answer(late), 0) << "dropped";
    EXPECT_EQ(h.messages().size(), 1u);

    channel.setAnswerWait(10000);
    std::thread answerer([&] {
        while (app.asked < 2) std::this_thread::sleep_for(1ms);
        EXPECT_EQ(app.Answer(fresh), 1);
    });
    ASSERT_EQ(qeltest::Deliver(channel, kRequest), 1);
    answerer.join();
    const std::vector<Bytes> expected = {Message(5, 2, {}), Message(5, 1, fresh)};
    EXPECT_EQ(h.messages(), expected);
}

// An app that answers from another thread but left one request unanswered: once one more answer
// wait passed without its late answer, the next request's answer is that request's, not dropped.
TEST(ClipboardPacing, AnAppThatAnswersFromAnotherThreadAndLeftOneIsAnsweredLater) {
    class Forgetful : public qeltest::QuietClipboard {
    public:
        int GetClientSelection(unsigned) override {
            if (asked++ == 0) return 1;
            answerer = std::thread([this] {
                RdpReader data(text.data(), text.size());
                EXPECT_EQ(SendSelection(&data, static_cast<unsigned>(text.size())), 1);
            });
            return 1;
        }
        unsigned asked = 0;
        Bytes text = Text(200, 15);
        std::thread answerer;
    } app;
    qeltest::ChannelHarness h;
    CClipboardVChannel channel(&h.connecter);
    h.Join(channel);
    channel.setPlatformManager(app);
    channel.setAnswerWait(50);
    ASSERT_EQ(qeltest::Deliver(channel, kRequest), 1);
    std::this_thread::sleep_for(200ms);  // the user pastes again, later
    channel.setAnswerWait(10000);
    ASSERT_EQ(qeltest::Deliver(channel, kRequest), 1);
    app.answerer.join();  // done with the channel before it goes
    const std::vector<Bytes> expected = {Message(5, 2, {}), Message(5, 1, app.text)};
    EXPECT_EQ(h.messages(), expected);
}

// A server that asks for the offered formats in turn (text, then Unicode text, again and again):
// each format's answer is kept, so the app converts the clipboard once a format, not once a request.
TEST(ClipboardPacing, RequestsForFormatsInTurnAreAnsweredFromEachFormatsKeptAnswer) {
    class Converting : public qeltest::QuietClipboard {
    public:
        int GetClientSelection(unsigned format) override {
            ++asked;
            const Bytes bytes = Text(1000 + format, static_cast<uint8_t>(format));
            RdpReader data(bytes.data(), bytes.size());
            return SendSelection(&data, static_cast<unsigned>(bytes.size()));
        }
        unsigned asked = 0;
    } app;
    qeltest::ChannelHarness h;
    CClipboardVChannel channel(&h.connecter);
    h.Join(channel);
    channel.setPlatformManager(app);
    const uint8_t formats[] = {13, 1, 7, 16};
    for (int i = 0; i < 20; ++i) {
        const uint8_t format = formats[i % 4];
        ASSERT_EQ(qeltest::Deliver(channel, Message(4, 0, {format, 0, 0, 0})), 1);
        ASSERT_EQ(h.messages().back(), Message(5, 1, Text(1000 + format, format))) << i;
    }
    EXPECT_EQ(app.asked, 4u);
    EXPECT_EQ(channel.getKeptAnswers(), 16u);
}
