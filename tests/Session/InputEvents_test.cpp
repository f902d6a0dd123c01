// Input events: the conversions, both encodings against hand-decoded and published bytes, and the
// connection's gates and key filter.
#include <gtest/gtest.h>

#include <functional>

#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/RdpPacket/ClientInputEvent.h"
#include "Session/SessionPdu_helpers.h"

using qeltest::ActiveConnection;
using qeltest::Bytes;
using qeltest::Hex;
using qeltest::SlowPathPayload;
using RDP::RdpKeyEvent;
using RDP::RdpModSyncEvent;
using RDP::RdpMouseEvent;
using RDP::RdpWheelEvent;
using RDP::RdpPacket::ClientInputEvent;
using RDP::RdpPacket::RdpInputEvent;

namespace {

const unsigned kFastPath = RDP::ServerCapFastPathInput;

// A scan code above 0xFF carries flags over the key's low byte: 0x1048 is key 0x48 with the
// extended flag 0x1000. Unicode events in these tests use code 0 and a nonzero unicode value.
RdpKeyEvent Key(uint32_t code, bool down, uint16_t unicode = 0) {
    RdpKeyEvent e;
    e.code = code;
    e.down = down ? 1 : 0;
    e.unicode = unicode;
    return e;
}

// The fast-path events behind the header byte and the one-byte length.
Bytes FastPathEvents(const Bytes& wire) {
    // The length byte counts the whole PDU, including itself and the header, so it must equal the
    // size of the buffer. A PDU using the two-byte length form fails here instead of being cut at
    // the wrong place.
    if (wire.size() < 2 || wire[1] != wire.size()) {
        ADD_FAILURE() << "not a short fast-path PDU: " << qeltest::ToHex(wire);
        return {};
    }
    return Bytes(wire.begin() + 2, wire.end());
}

// The slow-path input body behind the 18-byte share data header, checking pduType2.
Bytes SlowPathBody(const Bytes& wire) {
    const Bytes pdu = SlowPathPayload(wire);
    if (pdu.size() < 18) return {};
    // pduType2 follows the 6-byte share control header and 8 bytes of the share data header, hence
    // offset 14; 0x1C is the input PDU.
    EXPECT_EQ(pdu[14], 0x1C);
    return Bytes(pdu.begin() + 18, pdu.end());
}

}  // namespace

TEST(InputEvents, FastPathEncodings) {
    struct Case {
        const char* what;
        std::function<void(RDP::CRdpConnecter&)> send;
        Bytes events;
    };
    // In the expected bytes the top three bits of an event's first byte are its type and the low
    // five its flags: 0x01 is a key release, 0x02 an extended key, 0x80 a Unicode key, 0x20 a
    // mouse event, and 0x64 a synchronisation (0x60) with caps lock (0x04).
    RdpKeyEvent press = Key(0x1E, true), release = Key(0x1E, false), extended = Key(0x1048, true);
    RdpKeyEvent unicodeDown = Key(0, true, 0x20AC), unicodeUp = Key(0, false, 0x20AC);
    RdpMouseEvent left{100, 200, 1, 1}, move{683, 367, 0, 0};
    // The turn is a 9-bit two's complement number beside the wheel flag 0x0200: -120 is 0x188, so
    // the flags are 0x0388. The limits are 255 (0x0FF) and -255 (0x101). Without clamping, 1000
    // would keep only 0x1E8, which reads as -24 and scrolls the wrong way.
    RdpWheelEvent wheel{-120, 0}, huge{1000, 0}, hugeDown{-1000, 0};
    RdpModSyncEvent caps{0x04};
    const Case cases[] = {
        {"key press", [&](RDP::CRdpConnecter& c) { c.SendEvent(press); }, Hex("00 1E")},
        {"key release", [&](RDP::CRdpConnecter& c) { c.SendEvent(release); }, Hex("01 1E")},
        {"extended press", [&](RDP::CRdpConnecter& c) { c.SendEvent(extended); }, Hex("02 48")},
        {"unicode press", [&](RDP::CRdpConnecter& c) { c.SendEvent(unicodeDown); }, Hex("80 AC 20")},
        {"unicode release carries the release flag", [&](RDP::CRdpConnecter& c) { c.SendEvent(unicodeUp); },
         Hex("81 AC 20")},
        {"left button press", [&](RDP::CRdpConnecter& c) { c.SendEvent(left); }, Hex("20 00 90 64 00 C8 00")},
        {"the published mouse move", [&](RDP::CRdpConnecter& c) { c.SendEvent(move); },
         qeltest::PublishedHex("ms-rdpbcgr-pdus.md", "4.7 Annotated Fast-Path Input", 1)},
        {"wheel -120", [&](RDP::CRdpConnecter& c) { c.SendEvent(wheel); }, Hex("20 88 03 00 00 00 00")},
        {"a large turn is clamped, not wrapped", [&](RDP::CRdpConnecter& c) { c.SendEvent(huge); },
         Hex("20 FF 02 00 00 00 00")},
        {"a large negative turn is clamped", [&](RDP::CRdpConnecter& c) { c.SendEvent(hugeDown); },
         Hex("20 01 03 00 00 00 00")},
        {"caps lock synchronisation", [&](RDP::CRdpConnecter& c) { c.SendEvent(caps); }, Hex("64")},
    };
    for (const Case& k : cases) {
        // A new connection for each case keeps sent() down to one PDU and lets no key state pass
        // from one case to the next.
        ActiveConnection c(true, kFastPath);
        k.send(c.connecter);
        ASSERT_EQ(c.sent().size(), 1u) << k.what;
        const Bytes wire = c.sent()[0];
        // The event count starts at bit 2 of the header byte, so one event gives 0x04 and two give
        // 0x08.
        EXPECT_EQ(wire[0], 0x04) << k.what << ": one event, no encryption";
        EXPECT_EQ(FastPathEvents(wire), k.events) << k.what;
    }
}

TEST(InputEvents, SlowPathEncodings) {
    struct Case {
        const char* what;
        RdpInputEvent ev;
        Bytes bytes;
    };
    // A slow-path event takes 12 bytes: four of time, two of message type and six of data. Key
    // releases set both 0x8000 and 0x4000, so the extended one has 0xC100, while the middle
    // button's release is 0x4000 alone, without the pressed flag 0x8000.
    RdpInputEvent press, extendedRelease, unicodeUp, sync, mouse;
    ClientInputEvent::ConvertToInputEvent(Key(0x1E, true), press);
    ClientInputEvent::ConvertToInputEvent(Key(0x1048, false), extendedRelease);
    ClientInputEvent::ConvertToInputEvent(Key(0, false, 0x41), unicodeUp);
    ClientInputEvent::ConvertToInputEvent(RdpModSyncEvent{0x04}, sync);
    ClientInputEvent::ConvertToInputEvent(RdpMouseEvent{1, 2, 3, 0}, mouse);
    const Case cases[] = {
        {"key press", press, Hex("00 00 00 00 04 00 00 00 1E 00 00 00")},
        {"extended release", extendedRelease, Hex("00 00 00 00 04 00 00 C1 48 00 00 00")},
        {"unicode release", unicodeUp, Hex("00 00 00 00 05 00 00 C0 41 00 00 00")},
        {"caps lock synchronisation", sync, Hex("00 00 00 00 00 00 00 00 04 00 00 00")},
        {"middle button release", mouse, Hex("00 00 00 00 01 80 00 40 01 00 02 00")},
    };
    for (const Case& k : cases) {
        ActiveConnection c;
        ASSERT_EQ(ClientInputEvent(&c.connecter, &k.ev, 1).Send(&c.connecter, 0), 1) << k.what;
        // The input body opens with a 16-bit event count and two bytes of padding before the
        // events.
        Bytes expected = Hex("01 00 00 00");
        expected.insert(expected.end(), k.bytes.begin(), k.bytes.end());
        EXPECT_EQ(SlowPathBody(c.sent().at(0)), expected) << k.what;
    }
}

TEST(InputEvents, PrefixedKeySendsBothCodesAndLeavesTheRecord) {
    for (unsigned caps : {0u, kFastPath}) {
        ActiveConnection c(true, caps);
        // 0x2000 marks a prefixed key: the low byte 0x1D goes out first with the prefix flag, then
        // 0x45 from bits 16 to 23 as a plain key. The flag is 0x04 on the fast path and 0x0200 on
        // the slow path. Both events must share one PDU.
        RdpKeyEvent pause = Key(0x00452000 | 0x1D, true);
        c.connecter.SendEvent(pause);
        EXPECT_EQ(pause.code, 0x0045201Du) << "the caller's record is not modified";
        ASSERT_EQ(c.sent().size(), 1u);
        if (caps) {
            EXPECT_EQ(c.sent()[0][0], 0x08) << "two events";
            EXPECT_EQ(FastPathEvents(c.sent()[0]), Hex("04 1D 00 45"));
        } else {
            EXPECT_EQ(SlowPathBody(c.sent()[0]),
                      Hex("02 00 00 00  00 00 00 00 04 00 00 02 1D 00 00 00  00 00 00 00 04 00 00 00 45 00 00 00"));
        }
    }
}

TEST(InputEvents, GatesAndMouseButtonSwap) {
    // The server capabilities are present here, so only the inactive session can be what holds the
    // events back.
    ActiveConnection idle(false, kFastPath);
    RdpKeyEvent key = Key(0x1E, true);
    RdpMouseEvent mouse{1, 1, 1, 1};
    RdpWheelEvent wheel{120, 0};
    RdpModSyncEvent sync{0};
    idle.connecter.SendEvent(key);
    idle.connecter.SendEvent(mouse);
    idle.connecter.SendEvent(wheel);
    idle.connecter.SendEvent(sync);
    EXPECT_TRUE(idle.sent().empty()) << "nothing before the session is active";

    ActiveConnection noHWheel(true, kFastPath);
    RdpWheelEvent horizontal{120, 1};
    EXPECT_EQ(noHWheel.connecter.SendEvent(horizontal), 0);
    EXPECT_TRUE(noHWheel.sent().empty()) << "the server did not announce the horizontal wheel";

    ActiveConnection hWheel(true, kFastPath | RDP::ServerCapHorizontalWheel);
    hWheel.connecter.SendEvent(horizontal);
    ASSERT_EQ(hWheel.sent().size(), 1u);
    // The flags 0x0478 are the horizontal wheel flag 0x0400 with a turn of 120 (0x78).
    EXPECT_EQ(FastPathEvents(hWheel.sent()[0]), Hex("20 78 04 00 00 00 00"));

    ActiveConnection swapped(true, kFastPath);
    swapped.advanced().setSwapMouseButtons(1);
    swapped.connecter.SendEvent(mouse);
    EXPECT_EQ(mouse.button, 1) << "the caller's record is not modified";
    ASSERT_EQ(swapped.sent().size(), 1u);
    // The flags 0xA000 join the press 0x8000 with button 2, 0x2000; unswapped, button 1 would give
    // 0x9000 as in the encoding test.
    EXPECT_EQ(FastPathEvents(swapped.sent()[0]), Hex("20 00 A0 01 00 01 00")) << "left goes out as button 2";
}

TEST(InputEvents, KeyFilterInApplicationSessions) {
    for (bool desktopOnly : {false, true}) {
        ActiveConnection c(true, kFastPath);
        c.advanced().setDesktopSession(desktopOnly ? 1 : 0);
        ASSERT_EQ(c.advanced().isDesktopSessionOnly(), desktopOnly ? 1 : 0);
        RdpKeyEvent ctrl = Key(0x1D, true), esc = Key(0x01, true), escUp = Key(0x01, false);
        RdpKeyEvent alt = Key(0x1038, true), del = Key(0x1053, true), ctrlUp = Key(0x1D, false);
        // The order matters, since each key is judged by the modifiers held at that moment. In an
        // application session only the Ctrl press, the Alt press and the Ctrl release get out,
        // which makes three.
        for (RdpKeyEvent* e : {&ctrl, &esc, &escUp, &alt, &del, &ctrlUp, &esc}) c.connecter.SendEvent(*e);
        // Application session: Esc (press and release) with Ctrl down and Delete with Ctrl+Alt are
        // dropped; Esc after Ctrl is released is still refused while Alt is down.
        EXPECT_EQ(c.sent().size(), desktopOnly ? 7u : 3u) << (desktopOnly ? "desktop" : "application");
    }

    // Asks the keyboard state directly, with the opposite variants of the keys: Alt and Delete
    // without the extended flag and Ctrl with it. The loop above used the reverse, so together
    // they show that either variant counts.
    RDP::CRemoteKeyboardState state;
    RdpKeyEvent alt = Key(0x38, true), del = Key(0x53, true), ctrl = Key(0x101D, true);
    state.UpdateState(alt);
    EXPECT_TRUE(state.ShouldAllowKeyPress(del)) << "Alt alone does not block Delete";
    state.UpdateState(ctrl);
    EXPECT_FALSE(state.ShouldAllowKeyPress(del));
    // This character is Escape, yet it passes while Ctrl and Alt are both held, because the event
    // has no scan code to match.
    EXPECT_TRUE(state.ShouldAllowKeyPress(Key(0, true, 0x1B))) << "Unicode events pass";
    // Forgets the held Ctrl and Alt without any release events, so Delete is allowed again.
    state.ResetState();
    EXPECT_TRUE(state.ShouldAllowKeyPress(del));
}
