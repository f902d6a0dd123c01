// A seamless session against the scripted server over a real connection: the start with every
// report in order, a link request, the keyboard and application-list requests, the monitor and
// shell-version exchanges, then the platform's keyboard control, start request, work area and logoff.
#include <gtest/gtest.h>

#include <string>

#include "Session/CRdpConnecter.h"
#include "VChannel/Seamless/SeamlessHarness.h"
#include "VChannel/SessionScript.h"

using namespace qeltest;

namespace {

const uint16_t kSwin = 1010;
const uint16_t kSwout = 1011;

Bytes ToSwin(const Bytes& message) { return ServerChannelPdu(kSwin, message); }

}  // namespace

TEST(SeamlessSession, StartReportsRequestsAndLogoff) {
    // The whole server side is queued before the client connects, so these messages arrive right
    // after the Font Map and are handled in this order. Commands 89 and 96 lead to calls on the
    // window only; the others have answers or reports among the expected messages below.
    const Bytes server = Concat({ServerUpToActiveWithChannels({kSwin, kSwout}),
                                 ToSwin(SwMessage(1, Words({2, 1, 4}))),  // identify supported
                                 ToSwin(SwMessage(11, Words({0}))),
                                 ToSwin(SwMessage(35, StartUrlPayload("www.example.org", ""))),
                                 ToSwin(SwMessage(89, Words({10, 20, 110, 60, 3}))),
                                 ToSwin(SwMessage(96)),
                                 ToSwin(SwMessage(97)),
                                 ToSwin(SwMessage(85, {0x05, 0x01, 7, 0}))});
    LiveSession live(server);
    FakeSeamlessWindow window;
    window.initializeBits = 0x2000;
    window.printerName = "Office";
    window.urlCaps = 3;
    window.primary.width = 800;
    window.primary.height = 480;
    window.primary.dpi = 240;
    RDP::CRdpAdvancedSettings& a = live.advanced();
    a.setSeamlessWindowManager(&window);
    a.setDesktopSession(0);
    a.setProgram("calc");
    a.setProgramArguments("-x");
    a.setUsedNewAuth(1);
    a.setAutoFit(1);
    a.setWorkAreaWidth(800);
    a.setWorkAreaHeight(600);
    a.setRdpq9Settings("k=v");
    live.Start();

    // Ten messages are what the scripted server messages bring about, up to the answer to command
    // 85. Waiting for them keeps the platform's entries below from mixing with those answers, and
    // the work area from changing while a report may still read it.
    ASSERT_TRUE(live.WaitForMessages(kSwout, 10));
    ASSERT_TRUE(live.WaitFor([&] { return live.connecter().isInitialized() != 0; }));
    RDP::VChannel::CSeamlessVChannel* channel = live.connecter().getSeamlessChannel();
    ASSERT_NE(channel, nullptr);
    // The platform's entries, from this (Java) thread.
    EXPECT_EQ(live.connecter().DisableKeyboardNotifications(1), 1);
    // A start request from the platform takes the same form as the one made from the settings:
    // command 63 with the program under a and its arguments under p. It also notifies the window,
    // hence the second OnRemoteAppStarted below.
    EXPECT_EQ(channel->StartRemoteApp("notepad", "a b"), 1);
    a.setWorkAreaWidth(1024);
    a.setWorkAreaHeight(768);
    live.connecter().SendWorkAreaToSeamless();
    EXPECT_EQ(channel->SendLogoff(), 1);
    // The ten from before plus one for each of the four platform entries: 91, 63, 70 and 60.
    ASSERT_TRUE(live.WaitForMessages(kSwout, 14));
    // Finish joins the connection's thread, which writes result without a lock, so result may be
    // read only after this.
    live.Finish();
    EXPECT_EQ(live.result, 1);
    EXPECT_EQ(live.connecter().getErrorInfo(), 0u);

    // Compared byte for byte, so the order of the elements matters as well as their values. The
    // 800, 480 and 240 are the fields set on window.primary.
    const std::string identity =
        "<RootXML xmlns:dt=\"urn:schemas-microsoft-com:datatypes\"><Platform></Platform><ProdCode>ZVPRN</ProdCode>"
        "<MAC></MAC><IP>10.0.0.2</IP><ConnMode>0</ConnMode><LPort dt:dt=\"ui4\">0</LPort><Lang></Lang>"
        "<Machine>phone</Machine><Login>alice</Login><Ver></Ver><SessionID></SessionID>"
        "<SCardAuth dt:dt=\"ui4\">0</SCardAuth><Vendor></Vendor><Model></Model><MobileDev dt:dt=\"ui4\">7</MobileDev>"
        "<PriMonWidth dt:dt=\"ui4\">800</PriMonWidth><PriMonHeight dt:dt=\"ui4\">480</PriMonHeight>"
        "<PriMonDPI dt:dt=\"ui4\">240</PriMonDPI></RootXML>";
    // Each message starts with its total size, these two words included, and its command. Whether
    // a text's length counts a NUL depends on the command: 69 sends "k=v" as length 4 and 12 + 4 =
    // 16 bytes in all, while 98 sends "Office*" as 7 without one, 20 + 7 = 27.
    const std::vector<Bytes> expected = {
        Words({36, 10, 1, 0, 0x31F1, 0, 0, 0, 0}),
        Join({Words({48, 70}), Rect(0, 0, 800, 600), Words({0}), Rect(0, 0, 0, 0), Words({3})}),
        Join({Words({static_cast<uint32_t>(12 + identity.size()), 102, static_cast<uint32_t>(identity.size())}),
              Text(identity)}),
        Words({12, 37, 3}),
        Join({Words({16, 69, 4}), Text("k=v"), Bytes(1, 0)}),
        Join({Words({27, 98, 30, 7, 0}), Text("Office*")}),
        StartMessage(63, "a!='calc' p!='-x' c!='0' n!='1'"),
        Join({Words({40, 36, 1}), Bytes(28, 0)}),
        Join({Words({48, 70}), Rect(0, 0, 0, 0), Words({0}), Rect(0, 0, 0, 0), Words({3})}),
        Join({Words({12, 85}), {0x05, 0x01, 0, 0}}),
        Words({12, 91, 0}),
        StartMessage(63, "a!='notepad' p!='a b' c!='0' n!='1'"),
        Join({Words({48, 70}), Rect(0, 0, 1024, 768), Words({0}), Rect(0, 0, 0, 0), Words({3})}),
        Words({8, 60}),
    };
    const std::vector<Bytes> sent = live.Sent(kSwout);
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ToHex(sent[i]), ToHex(expected[i])) << "message " << i;
    EXPECT_TRUE(live.Sent(kSwin).empty()) << "nothing is sent on swin";
    EXPECT_EQ(window.calls(),
              (std::vector<std::string>{"Initialize", "OnRemoteAppStarted", "StartUrl http://www.example.org type 1",
                                        "Keyboard 10,20 100x40 type 3", "ShowAppList", "OnRemoteAppStarted"}));
}

// A server that joined the seamless channels but has not started its seamless side (the shadow server
// ends such a session on any seamless message): the platform's keyboard requests are kept, nothing is
// sent and the session goes on. Once that side started, the last request kept goes out after the
// client's reports to the start, and later requests at once.
TEST(SeamlessSession, KeyboardControlMadeBeforeTheServersSeamlessSideStartedIsSentWhenItStarts) {
    LiveSession live(ServerUpToActiveWithChannels({kSwin, kSwout}));
    FakeSeamlessWindow window;
    live.advanced().setSeamlessWindowManager(&window);
    live.Start();
    ASSERT_TRUE(live.WaitFor([&] { return live.connecter().isInitialized() != 0; }));
    // The return value tells the two outcomes apart: 2 for a request that is kept, 1 for one that
    // is sent.
    EXPECT_EQ(live.connecter().DisableKeyboardNotifications(0), 2);
    EXPECT_EQ(live.connecter().DisableKeyboardNotifications(1), 2) << "kept in place of the first";
    EXPECT_TRUE(live.Sent(kSwout).empty());

    live.Feed(Concat({ToSwin(SwMessage(1, Words({2, 1, 0}))), ToSwin(SwMessage(11, Words({0})))}));
    // The word at offset 4 is the command. Waiting for 91 as the last message, rather than for a
    // first one, makes sure that the kept request has gone out behind the reports before the next
    // request is made.
    ASSERT_TRUE(live.WaitFor([&] {
        const std::vector<Bytes> sent = live.Sent(kSwout);
        return !sent.empty() && U32At(sent.back(), 4) == 91;
    }));
    EXPECT_EQ(live.connecter().DisableKeyboardNotifications(0), 1);
    EXPECT_EQ(live.connecter().getErrorInfo(), 0u) << "the session goes on";
    EXPECT_NE(live.connecter().isInitialized(), 0);
    live.Finish();
    // Message 91 carries the opposite of the argument: the kept DisableKeyboardNotifications(1)
    // goes out as 0 and the later call with 0 as 1. The dropped first request would have shown up
    // as an extra 1. With no program, printer or work area set and no identify bit from the
    // server, the reports come down to 10 and 37.
    const std::vector<Bytes> expected = {Words({36, 10, 1, 0, 0x8000, 0, 0, 0, 0}), Words({12, 37, 0}),
                                         Words({12, 91, 0}), Words({12, 91, 1})};
    const std::vector<Bytes> sent = live.Sent(kSwout);
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ToHex(sent[i]), ToHex(expected[i])) << "message " << i;
}

// A link of no known kind is declined and the session goes on; a message on "swout" ends it.
TEST(SeamlessSession, DeclinedLinkThenAMessageOnSwout) {
    const Bytes link = StartUrlPayload("notes://x", "gopher://y");
    LiveSession live(Concat({ServerUpToActiveWithChannels({kSwin, kSwout}), ToSwin(SwMessage(35, link))}));
    FakeSeamlessWindow window;
    live.advanced().setSeamlessWindowManager(&window);
    live.Start();
    ASSERT_TRUE(live.WaitForMessages(kSwout, 1));
    // Fed only after the answer to the link was seen, because this message ends the connection and
    // could otherwise overtake that answer.
    live.Feed(ServerChannelPdu(kSwout, SwMessage(86)));
    live.Finish();
    EXPECT_EQ(live.result, 0);
    EXPECT_EQ(live.connecter().getErrorInfo(), 0x10004u);
    const std::vector<Bytes> sent = live.Sent(kSwout);
    ASSERT_EQ(sent.size(), 1u);
    // A declined request is sent back whole behind a 16-byte head. Here the payload is 24 bytes of
    // lengths and 2 + 1 + 18 + 20 + 3 bytes of blocks, 68 together, so the size word is 84.
    EXPECT_EQ(ToHex(sent[0]), ToHex(Join({Words({static_cast<uint32_t>(16 + link.size()), 36, 2, 0xFFFFFFFF}), link})));
    // Not even Initialize is logged: that call belongs to the server's start message, which this
    // script leaves out.
    EXPECT_TRUE(window.calls().empty());
}

// The user shared web links only: the server's mail and FTP links are answered "not opened" and never
// reach the device, its web link opens.
TEST(SeamlessSession, LinksOfKindsSwitchedOffAreNotOpened) {
    const Bytes mail = StartUrlPayload("mailto:a@b.c", "");
    // The first link is of no known kind, so the second one decides this request; its kind is
    // switched off like the mail link's.
    const Bytes ftp = StartUrlPayload("note", "ftp://h/f");
    const Bytes web = StartUrlPayload("https://a.b/c", "");
    LiveSession live(Concat({ServerUpToActiveWithChannels({kSwin, kSwout}), ToSwin(SwMessage(35, mail)),
                             ToSwin(SwMessage(35, ftp)), ToSwin(SwMessage(35, web))}));
    FakeSeamlessWindow window;
    window.urlCaps = 1;
    live.advanced().setSeamlessWindowManager(&window);
    live.Start();
    ASSERT_TRUE(live.WaitForMessages(kSwout, 3));
    EXPECT_EQ(live.connecter().getErrorInfo(), 0u) << "the session goes on";
    live.Finish();
    const auto notOpened = [](const Bytes& request) {
        return Join({Words({static_cast<uint32_t>(16 + request.size()), 36, 2, 0xFFFFFFFF}), request});
    };
    // The answers follow the order of the requests. An opened link is answered with status 1 and
    // 28 zero bytes, 40 in all, without the request that a refusal carries.
    const std::vector<Bytes> expected = {notOpened(mail), notOpened(ftp), Join({Words({40, 36, 1}), Bytes(28, 0)})};
    const std::vector<Bytes> sent = live.Sent(kSwout);
    ASSERT_EQ(sent.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ToHex(sent[i]), ToHex(expected[i])) << "answer " << i;
    EXPECT_EQ(window.calls(), std::vector<std::string>{"StartUrl https://a.b/c type 1"});
}
