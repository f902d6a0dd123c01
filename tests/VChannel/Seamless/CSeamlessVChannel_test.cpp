// The seamless channel on its own: every sized sender byte for byte, the dispatch table, the start
// handshake and reports, links, keyboard and the connection's entries.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>

#include "Session/CRdpConnecter.h"
#include "Utils/CEventLoopManager.h"
#include "VChannel/Seamless/SeamlessHarness.h"

using namespace qeltest;
using RDP::CRdpRect;
using RDP::RdpString;
using RDP::VChannel::CSeamlessVChannel;
using RDP::VChannel::SwDispatch;

// Most tests here run a table of cases through a new SeamlessHarness: settings and the fake window
// are filled in, Make builds the channel, Deliver feeds it a server message or a sender is called
// directly, and Sent and window.calls show what went to the server and to the device. A message
// begins with two 32-bit little-endian words, its total length and its command id, so the length
// in the first word always has to agree with the bytes that follow. The last tests drive a whole
// connection, where the channel must be started by the server before it may send.
TEST(SeamlessSenders, LayoutsAreByteExact) {
    struct Case {
        const char* name;
        std::function<int(CSeamlessVChannel&)> send;
        Bytes expected;
    };
    // Three bytes stand for a link request. When the link is not opened they are echoed after 16
    // bytes of header, which gives the length 19 in the expected message; when it is opened they
    // do not appear at all.
    Bytes request = {9, 8, 7};
    RdpBuffer requestCursor(request.data(), request.size());
    // CRdpRect takes a position and a size, while the wire carries edges: 10, 20, 300, 400 goes
    // out as 10, 20, 310, 420, and the bar's 0, 380, 300, 20 as 0, 380, 300, 400.
    const CRdpRect work(10, 20, 300, 400), bar(0, 380, 300, 20);
    // This type already holds edges, so its values go out unchanged. The -1 checks that a negative
    // coordinate survives.
    RDP::tagSWRECT local;
    local.left = -1;
    local.top = 2;
    local.right = 3;
    local.bottom = 4;
    // The name is copied without a terminating NUL, so the sender has to take its length from
    // nameLength. With exactMatch not set the text gets a trailing '*', making 7 characters and a
    // message of 20 + 7 = 27 bytes; the exact form below sends 6 characters in 26 bytes.
    RDP::tagRdpDefaultPrinterInfo office;
    std::memcpy(office.name, "Office", 6);
    office.nameLength = 6;
    office.value = 5;
    RDP::tagRdpDefaultPrinterInfo exact = office;
    exact.exactMatch = 1;
    // The expected bytes are written out in full, not built from the sender's own structures, so a
    // changed field order or padding shows up. Lambdas that use the locals above capture them by
    // reference, so those must outlive the table.
    const Case cases[] = {
        {"start query", [](CSeamlessVChannel& s) { return s.SendStartQuery(0x11F1); },
         Words({36, 10, 1, 0, 0x11F1, 0, 0, 0, 0})},
        {"link opened", [&](CSeamlessVChannel& s) { return s.SendStartUrlReply(1, requestCursor); },
         Join({Words({40, 36, 1}), Bytes(28, 0)})},
        {"link not opened", [&](CSeamlessVChannel& s) { return s.SendStartUrlReply(0, requestCursor); },
         Join({Words({19, 36, 2, 0xFFFFFFFF}), request})},
        {"url caps", [](CSeamlessVChannel& s) { return s.SendUrlCapabilities(7); }, Words({12, 37, 7})},
        {"restore", [](CSeamlessVChannel& s) { return s.SendRestoreWindow(0x51); }, Words({12, 40, 0x51})},
        {"minimize", [](CSeamlessVChannel& s) { return s.SendMinimizeWindow(0x52); }, Words({12, 41, 0x52})},
        {"maximize", [](CSeamlessVChannel& s) { return s.SendMaximizeWindow(0x53); }, Words({12, 42, 0x53})},
        {"close", [](CSeamlessVChannel& s) { return s.SendCloseWindow(0x54); }, Words({12, 43, 0x54})},
        {"move", [](CSeamlessVChannel& s) { return s.SendMoveWindow(1, 2, 3); }, Words({20, 44, 1, 2, 3})},
        {"resize", [](CSeamlessVChannel& s) { return s.SendResizeWindow(4, 5, 6); }, Words({20, 45, 4, 5, 6})},
        {"activate", [](CSeamlessVChannel& s) { return s.SendActivateWindow(0x55); }, Words({12, 50, 0x55})},
        {"system menu", [](CSeamlessVChannel& s) { return s.SendShowSystemMenu(7, 8, 9); }, Words({20, 51, 7, 8, 9})},
        {"logoff", [](CSeamlessVChannel& s) { return s.SendLogoff(); }, Words({8, 60})},
        {"start app", [](CSeamlessVChannel& s) { return s.SendStartAppNew(1, "calc", "-x", 0); },
         StartMessage(63, "a!='calc' p!='-x' c!='1' n!='0'")},
        {"start desktop app", [](CSeamlessVChannel& s) { return s.SendStartDeskApp(0, "Notes", ""); },
         StartMessage(64, "d!='Notes' p!='' c!='0'")},
        {"work area", [&](CSeamlessVChannel& s) { return s.SendWorkArea(work, 1, bar, 2); },
         Join({Words({48, 70}), Rect(10, 20, 310, 420), Words({1}), Rect(0, 380, 300, 400), Words({2})})},
        {"tray notify", [](CSeamlessVChannel& s) { return s.SendTrayNotify(1, 2, 3, 4); }, Words({24, 80, 1, 2, 3, 4})},
        {"local size", [&](CSeamlessVChannel& s) { return s.SendLocalSize(9, local); },
         Join({Words({28, 84, 9}), Rect(-1, 2, 3, 4)})},
        {"shell version", [](CSeamlessVChannel& s) { return s.SendShellVersion(0x0105, 7); },
         Join({Words({12, 85}), Bytes{0x05, 0x01, 7, 0}})},
        {"keyboard control", [](CSeamlessVChannel& s) { return s.SendKeyboardControl(1); }, Words({12, 91, 1})},
        {"printer prefix", [&](CSeamlessVChannel& s) { return s.SendDefaultPrinterInfo(office); },
         Join({Words({27, 98, 30, 7, 5}), Text("Office*")})},
        {"printer exact", [&](CSeamlessVChannel& s) { return s.SendDefaultPrinterInfo(exact); },
         Join({Words({26, 98, 30, 6, 5}), Text("Office")})},
    };
    for (const Case& c : cases) {
        SeamlessHarness h;
        h.advanced().setDesktopApp("Notes");  // not a desktop-only session: the work area is sent
        CSeamlessVChannel& s = h.Make();
        // The link cases share this cursor by reference. Setting it again puts it back at the
        // first byte, so a case gets the whole request whatever an earlier one read from it.
        requestCursor = RdpBuffer(request.data(), request.size());
        EXPECT_EQ(c.send(s), 1) << c.name;
        const std::vector<Bytes> sent = h.Sent();
        // The assertion must come before sent[0] is read, and it leaves the whole test, so the
        // cases after a failing one do not run.
        ASSERT_EQ(sent.size(), 1u) << c.name;
        EXPECT_EQ(ToHex(sent[0]), ToHex(c.expected)) << c.name;
    }
}

// These messages have contents too long to spell out, so the checks take the total size, the
// length word and a few marked fields near the ends, where a missing or misplaced member would
// shift them.
TEST(SeamlessSenders, VariableMessagesCarryTheirLength) {
    SeamlessHarness h;
    h.advanced().setDesktopApp("Notes");
    CSeamlessVChannel& s = h.Make();
    RDP::SwSystemSettings plain;
    // A marker in base[18], which must land in the last four bytes of the 88-byte message, at
    // offset 84.
    plain.base[18] = 0xAABBCCDD;
    plain.value2 = 3;
    plain.lastValue = 4;
    // The extended form is the plain one plus 184 bytes of further settings, 272 in total. The two
    // markers set below sit at the very end of that part.
    RDP::SwSystemSettings extended = plain;
    extended.flags = 0x8000;
    extended.font5.pitchAndFamily = 0x31;
    extended.afterFonts = 0x77;
    // Ten entries is the capacity of a list in the message. Marking the first entry of one list
    // and the last of the other shows both where the lists start and which of them comes first.
    CRdpRect first[10], second[10];
    second[0] = CRdpRect(1, 2, 3, 4);
    first[9] = CRdpRect(5, 6, 7, 8);
    ASSERT_EQ(s.SendSystemSettings(plain), 1);
    ASSERT_EQ(s.SendSystemSettings(extended), 1);
    ASSERT_EQ(s.SendSystemSettings2(plain), 1);
    ASSERT_EQ(s.SendMultiMonitorInfo(first, second, 3, 0, CRdpRect(), 3), 1);
    // The count of 12 is larger than the arrays passed in, so the sender has to limit it before it
    // copies, or it would read past their ends.
    ASSERT_EQ(s.SendMultiMonitorInfo(first, second, 12, 0, CRdpRect(), 3), 1);
    const std::vector<Bytes> sent = h.Sent();
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].size(), 88u);
    EXPECT_EQ(U32At(sent[0], 0), 88u);
    EXPECT_EQ(U32At(sent[0], 84), 0xAABBCCDDu);
    EXPECT_EQ(sent[1].size(), 272u);
    EXPECT_EQ(U32At(sent[1], 0), 272u);
    // The terms add up to byte 267, right before the word at 268 that holds afterFonts, so the two
    // checks together fix the end of the fonts.
    EXPECT_EQ(sent[1][88 + 24 + 28 + 8 + 28 + 8 + 28 + 28 + 27], 0x31) << "last byte of the fifth font";
    EXPECT_EQ(U32At(sent[1], 268), 0x77u);
    EXPECT_EQ(ToHex(sent[2]), ToHex(Join({Words({52, 73, 3, 4}), Bytes(36, 0)})));
    // The size does not depend on the count: with three monitors both lists are still sent with
    // ten entries, 12 + 20 * 16 = 332 bytes, followed by 24 more.
    EXPECT_EQ(sent[3].size(), 356u);
    EXPECT_EQ(ToHex(Bytes(sent[3].begin(), sent[3].begin() + 28)), ToHex(Join({Words({356, 81}), {3, 0, 0, 0}, Rect(1, 2, 4, 6)})));
    // Entry 19 of the combined lists is first[9], since the ten entries of second take places 0 to
    // 9. Its edges are 5, 6, 5 + 7 = 12 and 6 + 8 = 14.
    EXPECT_EQ(ToHex(Bytes(sent[3].begin() + 12 + 19 * 16, sent[3].begin() + 12 + 20 * 16)), ToHex(Rect(5, 6, 12, 14)))
        << "the first list follows the second";
    EXPECT_EQ(sent[4][8], 10) << "a count above ten is sent as ten";
}

// A quote inside a value is doubled so that it cannot end the value early, and the finished text
// is limited to 1023 bytes plus its NUL without leaving half of a UTF-8 character.
TEST(SeamlessSenders, StartTextsAreBoundedEscapedAndCutOnCharacters) {
    SeamlessHarness h;
    CSeamlessVChannel& s = h.Make();
    ASSERT_EQ(s.SendStartAppNew(0, "it's", "a'b", 1), 1);
    std::string longName = std::string(1018, 'x') + "\xC3\xA9\xC3\xA9";  // after "d!='", the first é spans bytes 1022-1023
    ASSERT_EQ(s.SendStartDeskApp(0, longName.c_str(), ""), 1);
    const std::vector<Bytes> sent = h.Sent();
    ASSERT_EQ(sent.size(), 2u);
    // The text starts after 16 bytes of header, and the last byte is the NUL, which is left out of
    // the comparison. The first argument comes out as c and the last as n.
    EXPECT_EQ(std::string(sent[0].begin() + 16, sent[0].end() - 1), "a!='it''s' p!='a''b' c!='0' n!='1'");
    const std::string cut(sent[1].begin() + 16, sent[1].end() - 1);
    EXPECT_LE(cut.size(), 1023u);
    // The text before the first é is 4 + 1018 = 1022 bytes. One more byte would fit, but it would
    // be only the first half of the é, so the cut stays at 1022.
    EXPECT_EQ(cut.size(), 1022u) << "the cut backs off to the start of the split character";
    // The text length in the header counts the NUL and describes the text after the cut, not the
    // text asked for.
    EXPECT_EQ(U32At(sent[1], 12), cut.size() + 1);
    EXPECT_EQ(U32At(sent[1], 0), sent[1].size());
}

// An id is handled, known but ignored, or unknown. A command added to the channel has to be added
// to one of these lists too, or the sweep over the ids below 200 fails.
TEST(SeamlessDispatch, CommandTable) {
    const std::vector<uint32_t> handled = {1, 11, 35, 85, 86, 89, 90, 96, 97, 99, 101};
    const std::vector<uint32_t> ignored = {20, 21, 22, 26, 27, 30, 31, 32, 82, 83};
    for (uint32_t id = 0; id < 200; ++id) {
        SwDispatch::xcode_enum expected = SwDispatch::Unknown;
        if (std::find(handled.begin(), handled.end(), id) != handled.end()) expected = SwDispatch::Handled;
        if (std::find(ignored.begin(), ignored.end(), id) != ignored.end()) expected = SwDispatch::Ignored;
        EXPECT_EQ(RDP::VChannel::ClassifySwCommand(id), expected) << id;
    }
    // The largest 32-bit id checks that a value far outside the table is classified like any other
    // unknown one.
    EXPECT_EQ(RDP::VChannel::ClassifySwCommand(0xFFFFFFFF), SwDispatch::Unknown);

    // An 8-byte message of every id that is not handled is accepted and changes nothing.
    for (uint32_t id = 0; id < 200; ++id) {
        // Handled commands are skipped because many of them need a body, and a bare header would
        // be refused. The next test covers their sizes.
        if (RDP::VChannel::ClassifySwCommand(id) == SwDispatch::Handled) continue;
        SeamlessHarness h;
        h.Make();
        EXPECT_EQ(h.Deliver(SwMessage(id)), 1) << id;
        EXPECT_TRUE(h.Sent().empty()) << id;
        EXPECT_TRUE(h.window.calls().empty()) << id;
    }
}

// Deliver returns 1 for an accepted message and 0 for a refused one. The length word must equal
// the bytes received, and a record shorter than its command needs is refused before its fields are
// read.
TEST(SeamlessDispatch, HeaderAndRecordSizesAreChecked) {
    struct Case {
        Bytes message;
        int result;
    };
    // Refused and accepted sizes stand side by side where the limit matters: command 90 fails with
    // 259 bytes of text and passes with 260, and command 99 fails with two bytes and passes with
    // four.
    const Case cases[] = {
        {Words({9, 86}), 0},                       // dwLen one more than the message
        {Join({Words({7, 86}), {0}}), 0},          // one less
        {Bytes{8, 0, 0, 0, 86, 0, 0}, 0},          // no whole header
        {Bytes{}, 0},
        {SwMessage(86), 1},
        {SwMessage(96), 1},
        {SwMessage(101), 1},
        {SwMessage(1, Words({1, 0})), 0},          // SW_INIT without its flags
        {SwMessage(11), 0},                        // start reply without a result
        {SwMessage(85, {1, 0}), 0},
        {SwMessage(89, Words({1, 2, 3, 4})), 0},  // keyboard without its field type
        {SwMessage(90, Bytes(259, 'a')), 0},
        {SwMessage(90, Bytes(260, 'a')), 1},       // a debug text without a NUL is bounded
        {SwMessage(99, {5, 0}), 0},
        {SwMessage(99, Words({5})), 1},
        {SwMessage(35, Words({0, 0, 0, 0, 0})), 0},  // five block lengths
    };
    for (const Case& c : cases) {
        SeamlessHarness h;
        h.Make();
        EXPECT_EQ(h.Deliver(c.message), c.result) << ToHex(c.message);
    }
}

// The third word of SW_INIT carries flags that are added to those already held, and each SW_INIT
// is answered with a start query, so two messages in give two queries out.
TEST(SeamlessStart, InitSetsStickyFlagsAndSendsTheQuery) {
    SeamlessHarness h;
    h.advanced().setDesktopSession(0);
    // The window's own bits are merged into the query when SW_INIT arrives: 0x11F1 | 0x2000 =
    // 0x31F1. The check of getStartFlags before that still shows 0x11F1.
    h.window.initializeBits = 0x2000;
    CSeamlessVChannel& s = h.Make();
    EXPECT_EQ(s.getStartFlags(), 0x11F1u);
    // The flags word 5 is 4 + 1, which turns on the reconnected and identify flags and leaves the
    // one with value 2 off. The second SW_INIT carries just that one.
    ASSERT_EQ(h.Deliver(SwMessage(1, Words({1, 2, 5}))), 1);
    EXPECT_EQ(s.isReconnected(), 1);
    EXPECT_EQ(s.hasIdentify(), 1);
    EXPECT_EQ(s.supportsSystemSettings2(), 0);
    ASSERT_EQ(h.Deliver(SwMessage(1, Words({1, 2, 2}))), 1);
    EXPECT_EQ(s.isReconnected(), 1) << "a later SW_INIT does not clear a flag";
    EXPECT_EQ(s.supportsSystemSettings2(), 1);
    const std::vector<Bytes> sent = h.Sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(ToHex(sent[0]), ToHex(Words({36, 10, 1, 0, 0x31F1, 0, 0, 0, 0})));
}

// The harness starts as a desktop session, which alone gives 0x8000. A published application gives
// 0x11F1, and a desktop application combines both: 0x8000 | 0x11F1 = 0x91F1.
TEST(SeamlessStart, StartFlagsFollowTheSessionKind) {
    SeamlessHarness app;
    app.advanced().setDesktopApp("Notes");
    EXPECT_EQ(app.Make().getStartFlags(), 0x91F1u);
    SeamlessHarness desktop;
    EXPECT_EQ(desktop.Make().getStartFlags(), 0x8000u);
    SeamlessHarness published;
    published.advanced().setDesktopSession(0);
    EXPECT_EQ(published.Make().getStartFlags(), 0x11F1u);
}

// A start reply with result 0 sets off the reports, in a fixed order, and the start request comes
// last. Which reports are sent depends on the settings, the window and the flags from SW_INIT; a
// full desktop has nothing to start, so it sends no start request and the window gets no start
// notice.
TEST(SeamlessStart, ReportsFollowTheStartReplyInOrder) {
    struct Case {
        const char* name;
        std::function<void(SeamlessHarness&)> setup;
        std::vector<uint32_t> commands;
        bool started;
    };
    const Case cases[] = {
        {"minimal published application",
         [](SeamlessHarness& h) { h.advanced().setDesktopSession(0); }, {37, 63}, true},
        {"full desktop, auto-fit on",
         [](SeamlessHarness& h) { h.advanced().setAutoFit(1); }, {37}, false},
        {"everything",
         [](SeamlessHarness& h) {
             // Auto-fit is not enough to bring the work area report, command 70: the full desktop
             // above has it on too and sends 37 alone.
             h.advanced().setDesktopApp("Notes");
             h.advanced().setAutoFit(1);
             h.advanced().setRdpq9Settings("k=v");
             h.window.printerName = "Office";
             // This SW_INIT turns on the identify flag, which adds command 102 to the reports. It
             // also triggers a start query, which Clear removes so that the list below holds just
             // the reports.
             h.Deliver(SwMessage(1, Words({1, 0, 4})));
             h.Clear();
         },
         {70, 102, 37, 69, 98, 64}, true},
        {"twelve monitors",
         [](SeamlessHarness& h) {
             h.advanced().setDesktopSession(0);
             h.window.monitorCount = 12;
         },
         {81, 37, 63}, true},
    };
    for (const Case& c : cases) {
        SeamlessHarness h;
        h.Make();
        // The setup runs after Make because one case delivers a message, which needs the channel.
        // It also means the channel has to read these settings when it reports, not when it is
        // built.
        c.setup(h);
        EXPECT_EQ(h.Deliver(SwMessage(11, Words({0}))), 1) << c.name;
        std::vector<uint32_t> commands;
        for (const Bytes& m : h.Sent()) commands.push_back(U32At(m, 4));
        EXPECT_EQ(commands, c.commands) << c.name;
        const std::vector<std::string> calls = h.window.calls();
        EXPECT_EQ(std::count(calls.begin(), calls.end(), "OnRemoteAppStarted"), c.started ? 1 : 0) << c.name;
        if (h.window.monitorCount == 12) {
            // The window has twelve monitors, but the channel asks for ten at most, and the count
            // byte of its first message, command 81, says ten as well.
            EXPECT_EQ(h.window.askedMonitors, 10u);
            EXPECT_EQ(h.Sent()[0][8], 10);
        }
    }
}

// Without the failure the messages would be 37, 98 and 63. The write of 98 fails, so 63 must not
// follow, and the failure comes back through Deliver as 0.
TEST(SeamlessStart, AFailedReportEndsTheSequence) {
    SeamlessHarness h;
    h.advanced().setDesktopSession(0);
    h.window.printerName = "Office";
    h.Make();
    h.c.socket.mode = FakeSocket::WriteFails;
    h.c.socket.failAfter = 1;  // the link capabilities go out, the printer report fails
    EXPECT_EQ(h.Deliver(SwMessage(11, Words({0}))), 0);
    const std::vector<Bytes> sent = h.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(U32At(sent[0], 4), 37u);
    EXPECT_TRUE(h.window.calls().empty()) << "no start notice without a start request";
}

// A result other than 0 means the server's side did not start. The message itself is well formed
// and so accepted, but no report or start request may follow it.
TEST(SeamlessStart, OtherStartResultsSendNothing) {
    for (uint32_t result : {1u, 2u, 7u}) {
        SeamlessHarness h;
        h.advanced().setDesktopSession(0);
        h.Make();
        EXPECT_EQ(h.Deliver(SwMessage(11, Words({result}))), 1);
        EXPECT_TRUE(h.Sent().empty()) << result;
    }
}

// The user name holds the five characters that XML reserves, and each must come out as its entity,
// or the name could break the document around it.
TEST(SeamlessStart, IdentityValuesAreEscaped) {
    SeamlessHarness h;
    h.c.connecter.getRdpSettings().setUser("a<b&\"c'");
    h.window.primary.width = 800;
    h.window.primary.height = 480;
    h.window.primary.dpi = 240;
    CSeamlessVChannel& s = h.Make();
    ASSERT_EQ(s.SendIdentify(), 1);
    const Bytes m = h.Sent().at(0);
    // The word at offset 8 is the length of the XML, which fills the rest of the message after the
    // 12 header bytes.
    ASSERT_EQ(U32At(m, 8), m.size() - 12);
    const std::string xml(m.begin() + 12, m.end());
    EXPECT_NE(xml.find("<Login>a&lt;b&amp;&quot;c&apos;</Login>"), std::string::npos) << xml;
    // Searching for neighbouring elements as one string checks their order and that nothing stands
    // between them, not merely that they are present.
    EXPECT_NE(xml.find("<IP>10.0.0.2</IP><ConnMode>0</ConnMode><LPort dt:dt=\"ui4\">0</LPort>"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<PriMonWidth dt:dt=\"ui4\">800</PriMonWidth><PriMonHeight dt:dt=\"ui4\">480</PriMonHeight>"
                       "<PriMonDPI dt:dt=\"ui4\">240</PriMonDPI></RootXML>"),
              std::string::npos)
        << xml;
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // document begins with the root element.
    EXPECT_EQ(xml.rfind("<RootXML xmlns:dt=\"", 0), 0u);
}

// The name fills its field with no NUL, and nameLength claims far more than the field holds. The
// sender must stop at the field's end: 1024 name bytes and the '*' make the 1025 after the header.
TEST(SeamlessStart, PrinterNameIsBoundedByItsField) {
    SeamlessHarness h;
    CSeamlessVChannel& s = h.Make();
    RDP::tagRdpDefaultPrinterInfo info;
    std::memset(info.name, 'p', sizeof(info.name));
    info.nameLength = 5000;
    ASSERT_EQ(s.SendDefaultPrinterInfo(info), 1);
    const Bytes m = h.Sent().at(0);
    EXPECT_EQ(m.size(), 20u + 1025u);
    EXPECT_EQ(m.back(), '*');
}

TEST(SeamlessLinks, TypesAndAnswers) {
    struct Case {
        std::string first, second;
        int windowOpens;
        const char* call;  // null: the window is not asked
        bool opened;
    };
    const Case cases[] = {
        {"www.example.org", "", 1, "StartUrl http://www.example.org type 1", true},
        {"hello", "mailto:a@b.c", 1, "StartUrl mailto:a@b.c type 2", true},
        {"ftp://host/f", "", 1, "StartUrl ftp://host/f type 3", true},
        {"https://x", "", 0, "StartUrl https://x type 1", false},
        {"HTTP://X", "", 1, nullptr, false},
        {"http:/", "", 1, nullptr, false},
        {"", "", 1, nullptr, false},
    };
    for (const Case& c : cases) {
        SeamlessHarness h;
        h.window.openUrls = c.windowOpens;
        // 7 is 1 + 2 + 4, so web, mail and FTP links are all switched on, and a refusal in this
        // table comes from the form of the link or from the window.
        h.window.urlCaps = 7;
        h.Make();
        const Bytes payload = StartUrlPayload(c.first, c.second);
        // A declined link is still a properly handled message: Deliver returns 1 and the refusal
        // goes out as the answer. Only a malformed payload gives 0.
        EXPECT_EQ(h.Deliver(SwMessage(35, payload)), 1) << c.first;
        const std::vector<std::string> calls = h.window.calls();
        if (c.call) {
            EXPECT_EQ(calls, std::vector<std::string>{c.call});
        } else {
            EXPECT_TRUE(calls.empty()) << c.first;
        }
        const std::vector<Bytes> sent = h.Sent();
        ASSERT_EQ(sent.size(), 1u);
        if (c.opened) {
            EXPECT_EQ(ToHex(sent[0]), ToHex(Join({Words({40, 36, 1}), Bytes(28, 0)})));
        } else {
            EXPECT_EQ(ToHex(sent[0]), ToHex(Join({Words({static_cast<uint32_t>(16 + payload.size()), 36, 2, 0xFFFFFFFF}), payload})));
        }
    }
}

// The user's switches (web 1, mail 2, FTP 4) decide, whatever the server was told: a link of a kind
// switched off, or of no known kind, is answered "not opened" and never reaches the device.
TEST(SeamlessLinks, OnlyKindsSwitchedOnAreOpened) {
    struct Case {
        unsigned caps;
        std::u16string first, second;
        const char* call;  // null: the window is not asked
    };
    // The switch values leave out one kind at a time: 6 is mail and FTP without web, 5 is web and
    // FTP without mail, and 3 is web and mail without FTP.
    const Case cases[] = {
        // Each kind switched off, in the first and in the second block.
        {6, u"http://a.b/c", u"", nullptr},
        {6, u"x", u"https://a.b", nullptr},
        {6, u"www.a.b", u"", nullptr},
        {6, u"", u"www.a.b", nullptr},
        {5, u"mailto:a@b.c", u"", nullptr},
        {5, u"note", u"mailto:a@b.c", nullptr},
        {3, u"ftp://h/f", u"", nullptr},
        {3, u"", u"ftp://h/f", nullptr},
        // The link chosen is of a kind switched off: the other block is not opened in its place.
        {1, u"mailto:a@b.c", u"http://a.b", nullptr},
        // Each kind on its own opens.
        {1, u"www.a.b", u"", "StartUrl http://www.a.b type 1"},
        {2, u"x", u"mailto:a@b.c", "StartUrl mailto:a@b.c type 2"},
        {4, u"ftp://h/f", u"", "StartUrl ftp://h/f type 3"},
        // Forms that are no known kind never open, whatever is switched on: another case, a leading
        // space, another scheme, a non-ASCII letter whose low byte is 'h'.
        {7, u"HTTP://a.b", u"MAILTO:a@b.c", nullptr},
        {7, u" http://a.b", u"	ftp://h", nullptr},
        {7, u"javascript:alert(1)", u"file:///etc/passwd", nullptr},
        {7, u"\u0168ttp://a.b", u"ftp.a.b", nullptr},
    };
    for (const Case& c : cases) {
        SeamlessHarness h;
        h.window.urlCaps = c.caps;
        h.Make();
        const Bytes payload = StartUrlPayload(c.first, c.second);
        const std::string what = std::string(c.first.begin(), c.first.end()) + " | " +
                                 std::string(c.second.begin(), c.second.end()) + " caps " + std::to_string(c.caps);
        EXPECT_EQ(h.Deliver(SwMessage(35, payload)), 1) << what;
        const std::vector<std::string> calls = h.window.calls();
        if (c.call) {
            EXPECT_EQ(calls, std::vector<std::string>{c.call}) << what;
        } else {
            EXPECT_TRUE(calls.empty()) << what;
        }
        const std::vector<Bytes> sent = h.Sent();
        ASSERT_EQ(sent.size(), 1u) << what;
        const Bytes expected = c.call ? Join({Words({40, 36, 1}), Bytes(28, 0)})
                                      : Join({Words({static_cast<uint32_t>(16 + payload.size()), 36, 2, 0xFFFFFFFF}),
                                              payload});
        EXPECT_EQ(ToHex(sent[0]), ToHex(expected)) << what;
    }
}

// A payload starts with six block lengths, followed by the blocks. Lengths that go beyond the
// bytes present make the message malformed, so it is refused with 0 and gets no answer, unlike a
// declined link.
TEST(SeamlessLinks, BlocksMustFitThePayload) {
    // The first case claims 10 bytes and brings 9. In the other two a 32-bit sum of the lengths
    // would wrap to a value that fits: 4 + 0x80000000 + 0x80000000 becomes 4, exactly the bytes
    // present, so the check must not rely on such a sum.
    const Bytes cases[] = {
        Join({Words({0, 0, 10, 0, 0, 0}), Bytes(9, 'h')}),
        Join({Words({0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 6}), Bytes(6, 'h')}),
        Join({Words({0, 0, 4, 0x80000000, 0x80000000, 0}), Bytes(4, 'h')}),
    };
    for (const Bytes& payload : cases) {
        SeamlessHarness h;
        h.Make();
        EXPECT_EQ(h.Deliver(SwMessage(35, payload)), 0) << ToHex(payload);
        EXPECT_TRUE(h.Sent().empty());
        EXPECT_TRUE(h.window.calls().empty());
    }
}

TEST(SeamlessLinks, ALongDeclinedRequestIsEchoedWhole) {
    SeamlessHarness h;
    h.Make();
    const Bytes payload = StartUrlPayload(std::string(1000, 'q'), "");
    // This checks the input, so that a change to the payload helper cannot quietly turn the test
    // into one with a short request.
    ASSERT_GT(payload.size(), 1584u);
    EXPECT_EQ(h.Deliver(SwMessage(35, payload)), 1);
    const std::vector<Bytes> sent = h.Sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].size(), 16 + payload.size());
    EXPECT_EQ(Bytes(sent[0].begin() + 16, sent[0].end()), payload);
}

// A link longer than the platform is handed is answered "not opened" with the request echoed, as a
// link of a kind switched off is, and never reaches the device; the other block is not opened in its
// place. The last case is a message of 2 MiB.
TEST(SeamlessLinks, OverLongLinksAreDeclined) {
    const size_t limit = CSeamlessVChannel::kMaxLinkLength;
    const std::u16string longest = u"http://a.b/" + std::u16string(limit - 11, u'x');
    const std::u16string longestWww = u"www." + std::u16string(limit - 4, u'w');
    struct Case {
        std::u16string first, second;
        size_t opens;  // characters handed to StartUrl; 0: the window is not asked
    };
    const Case cases[] = {
        {longest, u"", limit},
        {longestWww, u"", limit + 7},  // "http://" added
        {longest + u"x", u"", 0},
        {longestWww + u"w", u"", 0},
        {u"note", longest + u"x", 0},
        {longest + u"x", u"http://a.b", 0},
        {u"https://" + std::u16string((1u << 20) - 64, u'x'), u"", 0},
    };
    for (const Case& c : cases) {
        SeamlessHarness h;
        h.window.urlCaps = 7;
        h.Make();
        const Bytes payload = StartUrlPayload(c.first, c.second);
        const std::string what = std::to_string(c.first.size()) + " | " + std::to_string(c.second.size());
        EXPECT_EQ(h.Deliver(SwMessage(35, payload)), 1) << what;
        const std::vector<std::string> calls = h.window.calls();
        if (c.opens) {
            ASSERT_EQ(calls.size(), 1u) << what;
            // The recorded call is "StartUrl ", the link and " type 1", so its length tells how
            // many characters were handed over without printing the link.
            EXPECT_EQ(calls[0].size(), std::strlen("StartUrl ") + c.opens + std::strlen(" type 1")) << what;
        } else {
            std::vector<size_t> handed;
            for (const std::string& call : calls) handed.push_back(call.size());
            EXPECT_TRUE(calls.empty()) << what << ": calls of " << ::testing::PrintToString(handed) << " bytes";
        }
        const std::vector<Bytes> sent = h.Sent();
        ASSERT_EQ(sent.size(), 1u) << what;
        const Bytes expected = c.opens ? Join({Words({40, 36, 1}), Bytes(28, 0)})
                                       : Join({Words({static_cast<uint32_t>(16 + payload.size()), 36, 2, 0xFFFFFFFF}),
                                               payload});
        // Comparing the bytes directly and reporting just the size keeps a mismatch in the 2 MiB
        // case from filling the log with a hex dump.
        EXPECT_TRUE(sent[0] == expected) << what << ": answer of " << sent[0].size() << " bytes";
    }
}

// These server requests are delivered in a row to one channel, so the window's calls must also
// appear in the order in which the messages came.
TEST(SeamlessRequests, KeyboardAppListShellVersionAndActions) {
    SeamlessHarness h;
    CSeamlessVChannel& s = h.Make();
    // The type 0xFFFFFFFF asks to hide the keyboard, and the rectangle sent with it is not used.
    // The next message has a real type, and its edges 10, 20, 110, 60 reach the window as a size
    // of 100 by 40.
    EXPECT_EQ(h.Deliver(SwMessage(89, Words({5, 6, 7, 8, 0xFFFFFFFF}))), 1);
    EXPECT_EQ(h.Deliver(SwMessage(89, Words({10, 20, 110, 60, 3}))), 1);
    EXPECT_EQ(h.Deliver(SwMessage(96)), 1);
    EXPECT_EQ(h.Deliver(SwMessage(86)), 1);
    EXPECT_EQ(h.Deliver(SwMessage(85, {0x05, 0x01, 7, 0})), 1);
    EXPECT_EQ(h.window.calls(), (std::vector<std::string>{"HideKeyboard", "Keyboard 10,20 100x40 type 3", "ShowAppList"}));
    EXPECT_EQ(s.supportsActions(), 1);
    EXPECT_EQ(s.getShellVersion(), 0x0105);
    const std::vector<Bytes> sent = h.Sent();
    ASSERT_EQ(sent.size(), 1u);
    // The answer to command 85 carries 0x0105 and a zero second half, not the 7 that the server
    // sent there.
    EXPECT_EQ(ToHex(sent[0]), ToHex(Join({Words({12, 85}), {0x05, 0x01, 0, 0}})));
}

// Command 97 makes the channel send its work area. The word between the rectangles says whether
// there is a taskbar, the last word is its position, and the taskbar's bottom edge is 400 + 80 =
// 480.
TEST(SeamlessRequests, MonitorReportUsesTheWindowsWorkAreaAndTaskbar) {
    SeamlessHarness h;
    h.advanced().setDesktopApp("Notes");
    h.window.workArea = CRdpRect(0, 0, 640, 400);
    h.window.hasTaskbar = true;
    h.window.taskbar = CRdpRect(0, 400, 640, 80);
    h.window.taskbarPosition = 1;
    h.Make();
    EXPECT_EQ(h.Deliver(SwMessage(97)), 1);
    EXPECT_EQ(ToHex(h.Sent().at(0)),
              ToHex(Join({Words({48, 70}), Rect(0, 0, 640, 400), Words({1}), Rect(0, 400, 640, 480), Words({1})})));
}

// A keyboard request has three outcomes: 0 when it cannot be taken, 2 when it is kept until the
// server's seamless side has started, and 1 when it is sent at once.
TEST(SeamlessConnection, KeyboardNotificationsAndWorkAreaGoThroughTheChannel) {
    ActiveConnection c(false);
    RDP::CRdpAdvancedSettings& advanced = c.advanced();
    FakeSeamlessWindow window;
    advanced.setSeamlessWindowManager(&window);
    advanced.setDesktopApp("Notes");
    advanced.setWorkAreaWidth(800);
    advanced.setWorkAreaHeight(600);
    c.connecter.InitChannels();
    RDP::VChannel::CSeamlessVChannel* s = c.connecter.getSeamlessChannel();
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->getWindowManager(), &window);
    EXPECT_EQ(window.m_channel, s);
    // Sending needs a joined channel, so the id is set by hand here. The same id picks this
    // channel's messages out of the connection's traffic.
    s->getOutChannel().setChannelId(1011);
    EXPECT_EQ(c.connecter.DisableKeyboardNotifications(1), 0) << "not before the session is initialised";
    c.connecter.setInitialized(1);
    EXPECT_EQ(c.connecter.DisableKeyboardNotifications(1), 2) << "kept";
    c.connecter.SendWorkAreaToSeamless();
    EXPECT_TRUE(ChannelMessages(c.sent(), 1011).empty()) << "nothing before the server's seamless side started";
    RDP::VChannel::_SW_STARTREPLY reply;
    reply.dwResult = RDP::VChannel::_SW_STARTREPLY::Ok;
    // The reply goes straight to the handler, without a message around it. From here on the
    // channel counts as started.
    ASSERT_EQ(s->OnStartReply(reply), 1);
    const std::vector<Bytes> started = ChannelMessages(c.sent(), 1011);
    ASSERT_GE(started.size(), 2u);
    EXPECT_EQ(U32At(started[started.size() - 2], 4), 64u) << "the start request";
    // The wire value is the reverse of the argument: disabling notifications sends 0, and enabling
    // them sends 1.
    EXPECT_EQ(ToHex(started.back()), ToHex(Words({12, 91, 0}))) << "the kept request follows the start's reports";
    // The list of sent messages keeps growing, so later checks count from this position.
    const size_t afterStart = started.size();
    EXPECT_EQ(c.connecter.DisableKeyboardNotifications(1), 1);
    EXPECT_EQ(c.connecter.DisableKeyboardNotifications(0), 1);
    c.connecter.SendWorkAreaToSeamless();
    const std::vector<Bytes> sent = ChannelMessages(c.sent(), 1011);
    ASSERT_EQ(sent.size(), afterStart + 3);
    EXPECT_EQ(ToHex(sent[afterStart]), ToHex(Words({12, 91, 0})));
    EXPECT_EQ(ToHex(sent[afterStart + 1]), ToHex(Words({12, 91, 1})));
    // The window reports no work area or taskbar of its own here, so the size comes from the
    // settings, 800 by 600, with an empty taskbar rectangle.
    EXPECT_EQ(ToHex(sent.back()), ToHex(Join({Words({48, 70}), Rect(0, 0, 800, 600), Words({0}), Rect(0, 0, 0, 0), Words({3})})));
    // A new connection starts over: a request is kept again, and a request kept in one connection is
    // not the next one's.
    c.connecter.InitChannels();
    EXPECT_FALSE(s->isStarted());
    EXPECT_EQ(c.connecter.DisableKeyboardNotifications(0), 2);
    c.connecter.getEventLoopManager()->ClearAll();
    c.connecter.InitChannels();
    ASSERT_EQ(s->OnStartReply(reply), 1);
    const std::vector<Bytes> next = ChannelMessages(c.sent(), 1011);
    // Messages of the earlier connection are still in the list and include command 91, so the
    // check starts after them.
    for (size_t i = sent.size(); i < next.size(); ++i) EXPECT_NE(U32At(next[i], 4), 91u) << "message " << i;
    c.connecter.getEventLoopManager()->ClearAll();

    // The channel is made once and kept across connections.
    c.connecter.InitChannels();
    EXPECT_EQ(c.connecter.getSeamlessChannel(), s);
    c.connecter.getEventLoopManager()->ClearAll();
}

// With redirection switched off no channel is made, and the connection's keyboard entry has to
// cope with that by returning 0 instead of keeping the request.
TEST(SeamlessConnection, NoChannelWithoutSeamlessRedirection) {
    ActiveConnection c;
    c.advanced().DisableSeamlessRedirection(1);
    c.connecter.InitChannels();
    EXPECT_EQ(c.connecter.getSeamlessChannel(), nullptr);
    EXPECT_EQ(c.connecter.DisableKeyboardNotifications(1), 0);
    c.connecter.getEventLoopManager()->ClearAll();
}

// A logoff that does not go out (the connection is being replaced by a redirection, or the next one
// has not joined the channel yet) asked the server nothing: it left the client's end request noted,
// so the next connection's failures and the server's codes were taken for the end the user asked
// for (a Set Error Info dropped, a reset before activation a clean end). Nothing stays noted.
TEST(SeamlessConnection, ALogoffThatDoesNotGoOutLeavesNoEndRequest) {
    // The two cases stop the logoff at different places, one in the connection and one in the
    // channel. The preparation runs after Make because the second case changes the channel itself.
    const struct {
        const char* name;
        std::function<void(SeamlessHarness&)> prepare;
    } cases[] = {
        {"writes stopped by a redirection", [](SeamlessHarness& h) { h.c.connecter.StopWrites("test"); }},
        {"the channel not joined yet", [](SeamlessHarness& h) { h.channel->getOutChannel().setChannelId(0); }},
    };
    for (const auto& k : cases) {
        SeamlessHarness h;
        h.Make();
        k.prepare(h);
        EXPECT_EQ(h.channel->SendLogoff(), 0) << k.name;
        EXPECT_TRUE(h.Sent().empty()) << k.name;
        EXPECT_FALSE(h.c.connecter.isDisconnectRequested()) << k.name;
        // Reading the flag alone would not show its effect, so a server code is set as well: it
        // would be dropped if the connection still believed that the user had asked for the end.
        h.c.connecter.setServerErrorInfo(0x0000000C);
        EXPECT_EQ(h.c.connecter.getErrorInfo(), 0x0000000Cu) << k.name << ": the server's code was dropped";
    }
}
