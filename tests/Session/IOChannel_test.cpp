// The I/O channel against a scripted server: activation and finalisation, deactivation and
// reactivation, the server's error info, redirection with the reconnect in place, malformed share
// PDUs; and, on a connection of its own, fast-path updates and fragments and the redirection packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "Android/CRdpAndroidGraphics.h"
#include "Graphics/CRdpGraphics.h"
#include "Graphics/CRdpPlatformCapabilities.h"
#include "Graphics/IPersistentCacheManager.h"
#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "Session/BulkEncoder_helpers.h"
#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/IOScripts_helpers.h"
#include "Utils/ErrorInfo.h"
#include "Session/SessionPdu_helpers.h"
#include "Utils/CEventLoopManager.h"
#include "Utils/CFastPathFragmentsBufferPool.h"
#include "TestSupport/Eventually.h"
#include "TestSupport/HeapInUse.h"
#include "tests/Session/ScriptedServer_helpers.h"

using namespace qeltest;
using RDP::CRdpConnecter;

namespace {

// Request, Connect-Initial, Erect Domain, Attach User, two joins and the Client Info.
const size_t kPdusBeforeShare = 7;
// A script ends with the server closing the connection, which the client did not ask for.
const unsigned kEndedByServer = RDP::ErrorInfo::EndedByServer;

using Session = ScriptedSession;

// A TargetNetAddresses list of `count` empty addresses (the packet's field holds the count and the entries).
Bytes AddressList(uint32_t count) { return Concat({Le32(count), Bytes(size_t{count} * 4, 0)}); }

bool Contains(const Bytes& haystack, const Bytes& needle) {
    return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) != haystack.end();
}

int FastPath(ActiveConnection& c, Bytes updates) {
    RdpReader in(updates.data(), updates.size());
    return c.connecter.getIOChannel()->ProcessFastPathDataPdu(in);
}

int ShareData(ActiveConnection& c, Bytes pdu) {
    RdpReader in(pdu.data(), pdu.size());
    return c.connecter.getIOChannel()->OnData(&in, static_cast<unsigned>(pdu.size()));
}

// A platform store that gives back two bitmaps with their keys, and notes what it is handed to keep
// and in which state of the connection.
class KeyStore : public RDP::IPersistentCacheManager {
public:
    KeyStore(RDP::IRdpGraphics& surface, const CRdpConnecter& connecter) : m_surface(surface), m_connecter(connecter) {}
    int Open(const RDP::RdpString& name) override {
        opened.push_back(name.ToUtf8());
        return 1;
    }
    unsigned Load(RDP::tagBitmapCacheElement* entries, unsigned count) override {
        unsigned n = 0;
        for (; n < 2 && n < count; ++n) {
            entries[n].image = m_surface.CreateImage(1, 1);
            entries[n].key = 0x1111 + n;
        }
        return n;
    }
    void Store(RDP::tagBitmapCacheElement* entries, unsigned count) override {
        std::vector<uint64_t> keys;
        for (unsigned i = 0; i < count; ++i)
            if (entries[i].image && entries[i].key) keys.push_back(entries[i].key);
        stored.push_back(keys);
        statusAtStore.push_back(m_connecter.getStatus());
    }

    std::vector<std::string> opened;
    std::vector<std::vector<uint64_t>> stored;
    std::vector<CRdpConnecter::Status::xcode_enum> statusAtStore;

private:
    RDP::IRdpGraphics& m_surface;
    const CRdpConnecter& m_connecter;
};

class SurfaceWithStore : public FakeGraphics {
public:
    SurfaceWithStore() { capabilities.set(RDP::CRdpPlatformCapabilities::kCachedBitmapBlits, true); }
    RDP::ICacheManager* getCacheManager() override { return &cache; }
    RDP::IPersistentCacheManager* GetPersistentCacheManager() override { return store; }
    RDP::IPersistentCacheManager* store = nullptr;
};

// The share data PDU type of a PDU the client sent, 0 when it is no share data PDU.
unsigned PduType2(const Bytes& wire) {
    const Bytes pdu = SlowPathPayload(wire);
    return pdu.size() > 14 && (pdu[2] & 0xF) == 7 ? pdu[14] : 0;
}

// A server Bitmap capability set announcing a desktop of width x height.
Bytes BitmapSet(uint16_t width, uint16_t height) {
    return Concat({{2, 0, 28, 0, 16, 0, 1, 0, 1, 0, 1, 0},
                   {static_cast<uint8_t>(width), static_cast<uint8_t>(width >> 8), static_cast<uint8_t>(height),
                    static_cast<uint8_t>(height >> 8)},
                   {0, 0, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0}});
}

// The MaxRequestSize of each Confirm Active among the PDUs sent (0 for one without the set).
std::vector<uint32_t> AnnouncedRequestSizes(const std::vector<Bytes>& sent) {
    std::vector<uint32_t> sizes;
    const Bytes ioData = Hex("02 F0 80 64 00 06 03 EB");  // Send Data Request of user 1007 on channel 1003
    for (const Bytes& wire : sent) {
        if (wire.size() < 15 || !std::equal(ioData.begin(), ioData.end(), wire.begin() + 4)) continue;
        const Bytes pdu = SlowPathPayload(wire);
        if (pdu.size() < 20 || (pdu[2] & 0xF) != 3) continue;
        size_t at = 16 + (pdu[12] | (pdu[13] << 8));
        if (pdu.size() < at + 4) continue;
        unsigned count = pdu[at] | (pdu[at + 1] << 8);
        at += 4;
        uint32_t size = 0;
        for (; count && at + 4 <= pdu.size(); --count) {
            const unsigned type = pdu[at] | (pdu[at + 1] << 8), length = pdu[at + 2] | (pdu[at + 3] << 8);
            if (type == 26 && length >= 8 && at + 8 <= pdu.size())
                size = pdu[at + 4] | (pdu[at + 5] << 8) | (pdu[at + 6] << 16) | (uint32_t{pdu[at + 7]} << 24);
            if (length < 4) break;
            at += length;
        }
        sizes.push_back(size);
    }
    return sizes;
}

// The frame of the largest desktop a surface may hold: 4096x4096, 4096 tiles.
const uint32_t kCapFrame = 4096u * (16384 + 27) + 0x10000;

size_t RingOffset(ActiveConnection& c) {
    RDP::CFastPathFragmentsBufferPool* ring = c.connecter.getIOChannel()->getFragmentsPool();
    return ring ? ring->getWriteOffset() - ring->getSectionOffset() : 0;
}

}  // namespace

// Demand Active to Font Map: the Confirm Active and the finalisation PDUs go out in order, as the
// published trace has them, and the Font Map makes the session active.
TEST(IOChannel, ActivationAnswersTheDemandActiveAndFontMapActivates) {
    Session s({Concat({ServerUpToLicensing(), Activation()})});
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), kEndedByServer);
    EXPECT_EQ(s.connecter.getShareId(), 0x000103EAu);
    const auto sent = s.transport.sentPdus();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), kPdusBeforeShare + 5);
    const Bytes confirm = SlowPathPayload(sent[0][kPdusBeforeShare]);
    ASSERT_GE(confirm.size(), 10u);
    EXPECT_EQ(confirm[2] & 0xF, 3) << "Confirm Active";
    EXPECT_EQ(Bytes(confirm.begin() + 6, confirm.begin() + 10), Le32(0x000103EA)) << "the server's share id";
    const size_t sets = 16 + (confirm[12] | (confirm[13] << 8));
    ASSERT_GT(confirm.size(), sets + 1);
    // Which sets go out depends on the surface; without the presence marks of the attempt none would.
    EXPECT_GE(confirm[sets] | (confirm[sets + 1] << 8), 15) << "the capability sets";
    EXPECT_EQ(WithLowStream(SlowPathPayload(sent[0][kPdusBeforeShare + 1])),
              PublishedHex(kConnectionVectors, "4.1.14 Client Synchronize", 1));
    EXPECT_EQ(WithLowStream(SlowPathPayload(sent[0][kPdusBeforeShare + 2])),
              PublishedHex(kConnectionVectors, "4.1.15 Client Control PDU - Cooperate", 1));
    EXPECT_EQ(WithLowStream(SlowPathPayload(sent[0][kPdusBeforeShare + 3])),
              PublishedHex(kConnectionVectors, "4.1.16 Client Control PDU - Request", 1));
    Bytes fontList = PublishedHex(kConnectionVectors, "4.1.18 Client Font List", 1);
    ASSERT_EQ(fontList.size(), 26u);
    fontList[12] = 0x0C;  // the trace left uncompressedLength unset
    fontList[13] = 0x00;
    EXPECT_EQ(WithLowStream(SlowPathPayload(sent[0][kPdusBeforeShare + 4])), fontList);
    // Input enabled by the Font Map, disabled again when the connection ended.
    ASSERT_GE(s.graphics.inputStates.size(), 2u);
    EXPECT_EQ(s.graphics.inputStates[s.graphics.inputStates.size() - 2], 1);
    EXPECT_EQ(s.graphics.inputStates.back(), 0);
    EXPECT_EQ(s.connecter.getEventLoopManager()->getCount(), 0u);
}

// Once licensing is over, a share PDU is never taken for a licensing PDU, whatever its length: a
// totalLength whose low byte reads like SEC_LICENSE_PKT (0x80, 0x88, ... 0xB8) must not matter.
TEST(IOChannel, DemandActiveWhoseLengthLooksLikeALicensingHeader) {
    for (unsigned low : {0x80u, 0xB8u, 0x67u}) {
        SCOPED_TRACE(low);
        // The published Demand Active, grown by a set this client does not know to the wanted length.
        const size_t setLength = 4 + ((low - DemandActive().size() - 4) & 0xFF);
        Bytes set(setLength, 0);
        set[0] = 0xFF;
        set[1] = 0x7F;
        set[2] = static_cast<uint8_t>(setLength);
        set[3] = static_cast<uint8_t>(setLength >> 8);
        const Bytes demand = DemandActiveWith(set);
        ASSERT_EQ(demand.size() & 0xFF, low);
        Session s({Concat({ServerUpToLicensing(), IoData(demand), IoData(FontMap())})});
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), kEndedByServer) << "active, then the script's close";
        const auto sent = s.transport.sentPdus();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0].size(), kPdusBeforeShare + 5) << "Confirm Active and finalisation";
    }
}

// The keys of the platform's persistent bitmap cache: loaded at the first capability exchange,
// announced in the revision 2 cache set, sent before the Font List once per connection, and cache 2
// handed back to the store when the connection ends.
TEST(IOChannel, PersistentKeysAreLoadedSentOnceAndStoredBack) {
    Session s({Concat({ServerUpToLicensing(), Activation(), IoData(DeactivateAll()), Activation()})});
    SurfaceWithStore surface;
    KeyStore store(surface, s.connecter);
    surface.store = &store;
    s.connecter.setUserGraphics(&surface);
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), kEndedByServer);
    EXPECT_EQ(store.opened, std::vector<std::string>{"bmpcache_server_2_24.kex"}) << "one load per connection";

    const auto sent = s.transport.sentPdus();
    ASSERT_EQ(sent.size(), 1u);
    ASSERT_EQ(sent[0].size(), kPdusBeforeShare + 11) << "two activations, one key list";
    const Bytes confirm = SlowPathPayload(sent[0][kPdusBeforeShare]);
    const Bytes rev2 = Hex("13 00 28 00");
    const auto set = std::search(confirm.begin(), confirm.end(), rev2.begin(), rev2.end());
    ASSERT_LT(set + 5, confirm.end());
    EXPECT_EQ(set[4], 0x03) << "waiting list and persistent keys";
    std::vector<unsigned> types;
    for (size_t i = kPdusBeforeShare + 1; i < sent[0].size(); ++i) types.push_back(PduType2(sent[0][i]));
    EXPECT_EQ(types, (std::vector<unsigned>{31, 20, 20, 0x2B, 39, 0, 31, 20, 20, 39}));
    const Bytes keys = SlowPathPayload(sent[0][kPdusBeforeShare + 4]);
    ASSERT_EQ(keys.size(), 18u + 24u + 2 * 8u);
    EXPECT_EQ(keys[18 + 4], 2) << "numEntriesCache2";
    EXPECT_EQ(Bytes(keys.begin() + 42, keys.end()), Hex("11 11 00 00 00 00 00 00 12 11 00 00 00 00 00 00"));

    ASSERT_EQ(store.stored.size(), 1u);
    EXPECT_EQ(store.stored[0], (std::vector<uint64_t>{0x1111, 0x1112}));
}

// A connection that never reached its capability exchange has loaded nothing and stores nothing:
// the store keeps what it had.
TEST(IOChannel, PersistentCacheIsNotStoredWithoutALoad) {
    Session s({ServerUpToLicensing()});
    SurfaceWithStore surface;
    KeyStore store(surface, s.connecter);
    surface.store = &store;
    s.connecter.setUserGraphics(&surface);
    s.connecter.Connect();
    EXPECT_TRUE(store.opened.empty());
    EXPECT_TRUE(store.stored.empty());
}

TEST(IOChannel, DeactivateAllThenReactivation) {
    // Channel-less Deactivate All in between; a close right after the last one, which the client
    // did not ask for, is the server's end.
    Session s({Concat({ServerUpToLicensing(), Activation(), IoData(DeactivateAll()), Activation(),
                       IoData(DeactivateAll())})});
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), kEndedByServer);
    EXPECT_EQ(s.connecter.getStatus(), CRdpConnecter::Status::Deactivated);
    const auto sent = s.transport.sentPdus();
    ASSERT_EQ(sent[0].size(), kPdusBeforeShare + 10) << "two whole activations";
    EXPECT_EQ(SlowPathPayload(sent[0][kPdusBeforeShare + 5])[2] & 0xF, 3) << "the second Confirm Active";
    const std::vector<int> expected = {1, 0, 1, 0};
    std::vector<int> states;
    for (int state : s.graphics.inputStates) {
        if (states.empty() || states.back() != state) states.push_back(state);
    }
    states.erase(states.begin(), std::find(states.begin(), states.end(), 1));
    EXPECT_EQ(states, expected);
    EXPECT_EQ(s.connecter.getEventLoopManager()->getCount(), 0u);
}

TEST(IOChannel, ServerErrorInfoAndStatus) {
    Session s({Concat({ServerUpToLicensing(), Activation(), IoData(ShareDataPdu(54, Le32(0x401))),
                       IoData(ShareDataPdu(47, Le32(0x0000000C))), IoData(ShareDataPdu(99, {1, 2, 3}))})});
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0x0Cu) << "kept: an unknown data PDU after it is ignored";
    EXPECT_EQ(s.graphics.statuses, std::vector<unsigned>{0x401});
}

// A malformed share PDU ends the connection with an error info, and nothing is left running.
TEST(IOChannel, MalformedSharePdusEndTheConnection) {
    Bytes trailing = Concat({DemandActive(), {0}});
    trailing[0] = static_cast<uint8_t>(trailing.size());
    trailing[1] = static_cast<uint8_t>(trailing.size() >> 8);
    Bytes badSource = DemandActive();
    badSource[10] = 5;
    struct Case {
        const char* what;
        Bytes pdu;
    } cases[] = {
        {"share control length 1", {1, 0, 0x17, 0}},
        {"share control length past the data", {0x40, 0, 0x17, 0, 0xEA, 0x03}},
        {"Demand Active with bytes after its session id", trailing},
        {"Demand Active with a 5-byte source descriptor", badSource},
        {"Synchronize of message type 2", ShareDataPdu(31, {2, 0, 0xEA, 0x03})},
        {"compressed length past the PDU", ShareDataPdu(2, {3, 0, 0, 0}, 0x20, 40)},
        {"compressed length below the headers", ShareDataPdu(2, {3, 0, 0, 0}, 0x20, 4)},
        {"Set Error Info cut short", ShareDataPdu(47, {1, 2})},
        {"Save Session Info names past the PDU",
         ShareDataPdu(38, Concat({Le32(1), {1, 0}, Le32(0), Le32(1), Le32(50), Le32(50), Bytes(558, 0)}))},
        {"Monitor Layout count past the PDU", ShareDataPdu(55, Le32(3))},
        {"redirection packet with flags 0x0401", Redirection(RedirectionPacket(1, 0, {}, 0x0401))},
    };
    for (const Case& k : cases) {
        Session s({Concat({ServerUpToLicensing(), Activation(), IoData(k.pdu)})});
        EXPECT_EQ(s.connecter.Connect(), 0) << k.what;
        EXPECT_NE(s.connecter.getErrorInfo(), 0u) << k.what;
        EXPECT_EQ(s.connecter.getEventLoopManager()->getCount(), 0u) << k.what;
        EXPECT_FALSE(s.transport.IsConnected()) << k.what;
    }
    // A fast-path update longer than its PDU.
    Session s({Concat({ServerUpToLicensing(), Activation(), {0x00, 0x07, 0x00, 0x0A, 0x00, 1, 2}})});
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0x20001u);
}

// The redirection stores the target and the reconnect in place sends the load-balancing cookie as
// routing token and the redirected session id in the cluster data.
TEST(IOChannel, RedirectionReconnectsWithTheLoadBalancingCookie) {
    const std::string cookie = "Cookie: msts=3640205228.15629.0000\r\n";
    const Bytes packet = RedirectionPacket(7, 0x1 | 0x2 | 0x4,
                                           {Utf16("10.0.0.9"), Bytes(cookie.begin(), cookie.end()), Utf16("bob")});
    Session s({Concat({ServerUpToLicensing(), Activation(), IoData(Redirection(packet)), DataTpdu({0x21, 0x80})}),
               ConfirmSelecting(0)});
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0x10003u) << "the redirected server closes behind its confirm";
    EXPECT_STREQ(s.connecter.getRdpSettings().getServer().ToUtf8(), "10.0.0.9");
    EXPECT_STREQ(s.connecter.getRdpSettings().getUser().ToUtf8(), "bob");
    const auto sent = s.transport.sentPdus();
    ASSERT_EQ(sent.size(), 2u);
    ASSERT_EQ(sent[1].size(), 2u) << "Connection Request and Connect-Initial";
    EXPECT_TRUE(Contains(sent[1][0], Bytes(cookie.begin(), cookie.end())));
    EXPECT_FALSE(Contains(sent[1][0], Bytes{'m', 's', 't', 's', 'h', 'a', 's', 'h'}));
    EXPECT_TRUE(Contains(sent[1][1], Hex("04 C0 0C 00 13 00 00 00 07 00 00 00"))) << "cluster data, session 7";
    EXPECT_EQ(s.connecter.getEventLoopManager()->getCount(), 0u);
}

// The persistent cache goes back to the store before the reconnect, so the next server's session
// can announce what the first one cached.
TEST(IOChannel, RedirectionStoresThePersistentCacheBeforeTheReconnect) {
    const Bytes packet = RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")});
    Session s({Concat({ServerUpToLicensing(), Activation(), IoData(Redirection(packet)), DataTpdu({0x21, 0x80})}),
               Concat({ServerUpToLicensing(), Activation()})});
    SurfaceWithStore surface;
    KeyStore store(surface, s.connecter);
    surface.store = &store;
    s.connecter.setUserGraphics(&surface);
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), kEndedByServer) << "the second server closed";
    EXPECT_EQ(store.opened, (std::vector<std::string>{"bmpcache_server_2_24.kex", "bmpcache_10.0.0.9_2_24.kex"}));
    ASSERT_EQ(store.stored.size(), 2u) << "before the reconnect and at the end";
    EXPECT_EQ(store.statusAtStore[0], CRdpConnecter::Status::Redirected);
    EXPECT_EQ(store.stored[0], (std::vector<uint64_t>{0x1111, 0x1112}));
}

// A server that keeps sending the client on is followed a few times, then refused; a session that
// went active in between starts the count again.
TEST(IOChannel, RedirectionsInARowWithoutASessionAreCapped) {
    const Bytes redirect = IoData(Redirection(RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")})));
    std::vector<Bytes> servers(12, Concat({ServerUpToLicensing(), redirect, DataTpdu({0x21, 0x80})}));
    Session s(servers);
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0x10006u);
    EXPECT_EQ(s.transport.sentPdus().size(), 9u) << "the first server and eight redirections";

    std::vector<Bytes> active(12, Concat({ServerUpToLicensing(), Activation(), redirect, DataTpdu({0x21, 0x80})}));
    Session t(active);
    EXPECT_EQ(t.connecter.Connect(), 0);
    // Each server gave a session: no cap, only the last redirection finds no thirteenth server.
    EXPECT_EQ(t.connecter.getErrorInfo(), 0x10006u);
    EXPECT_STREQ(t.connecter.getErrorReason(), "transport reconnect");
    EXPECT_EQ(t.transport.sentPdus().size(), 12u);
}

// What the server sends after its Server Redirection PDU and before its ultimatum is judged too: a
// malformed PDU, or a second redirection refused, ended the connection with its failure, which the
// reconnect's reset then erased, and the client went on to the first redirection's server.
TEST(IOChannel, AFailureAfterTheRedirectionPduIsNotErasedByTheReconnect) {
    const Bytes redirect = IoData(Redirection(RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")})));
    const struct {
        const char* name;
        Bytes after;
        unsigned code;
        const char* reason;
    } cases[] = {
        {"a malformed Server Redirection PDU", IoData(Redirection({1, 2})), 0x20001u, "Server Redirection PDU"},
        {"a redirection refused", IoData(Redirection(RedirectionPacket(7, 0x2, {Bytes(300, 'x')}))), 0x10006u,
         "Server Redirection PDU: LoadBalanceInfo"},
    };
    for (const auto& k : cases) {
        Session s({Concat({ServerUpToLicensing(), Activation(), redirect, k.after, DataTpdu({0x21, 0x80})}),
                   Concat({ServerUpToLicensing(), Activation()})});
        EXPECT_EQ(s.connecter.Connect(), 0) << k.name;
        EXPECT_EQ(s.connecter.getErrorInfo(), k.code) << k.name << ": " << s.connecter.getErrorReason();
        EXPECT_STREQ(s.connecter.getErrorReason(), k.reason) << k.name;
        EXPECT_EQ(s.transport.sentPdus().size(), 1u) << k.name << ": reconnected";
    }
}

TEST(IOChannel, RedirectionCookieTooLongForTheRequestFailsCleanly) {
    const Bytes packet = RedirectionPacket(7, 0x2, {Bytes(300, 'x')});
    Session s({Concat({ServerUpToLicensing(), Activation(), IoData(Redirection(packet)), DataTpdu({0x21, 0x80})}),
               ConfirmSelecting(0)});
    EXPECT_EQ(s.connecter.Connect(), 0);
    EXPECT_EQ(s.connecter.getErrorInfo(), 0x10006u);
    EXPECT_EQ(s.transport.sentPdus().size(), 1u) << "no reconnect";
}

// The platform's forced close (a Cancel) while the redirection opens its new connection: the
// transport refuses the new connection, and the end is the one this side asked for, not a failed
// reconnect.
TEST(IOChannel, AForcedCloseDuringTheRedirectionsReconnectIsTheClientsEnd) {
    struct ClosedWhileReconnecting : ScriptedTransport {
        using ScriptedTransport::ScriptedTransport;
        int Reconnect(RDP::RdpString, unsigned short) override {
            connecter->ForceClose();
            return 0;
        }
        RDP::CRdpConnecter* connecter = nullptr;
    };
    const Bytes packet = RedirectionPacket(7, 0x1, {Utf16("10.0.0.9")});
    TestConnection c;
    ClosedWhileReconnecting transport(
        {Concat({ServerUpToLicensing(), Activation(), IoData(Redirection(packet)), DataTpdu({0x21, 0x80})})});
    transport.connecter = &c.connecter;
    c.connecter.setSocket(&transport);
    EXPECT_EQ(c.connecter.Connect(), 1);
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u);
    EXPECT_STREQ(c.connecter.getErrorReason(), "the client closed the connection");
}

TEST(IOChannel, RedirectionPacketBounds) {
    struct Case {
        const char* what;
        Bytes packet;
        int result;
        bool redirected;
    } cases[] = {
        {"no redirection wanted", RedirectionPacket(7, 0x80 | 0x1, {}), 1, false},
        {"target and user", RedirectionPacket(7, 0x1 | 0x4, {Utf16("h"), Utf16("u")}), 1, true},
        {"Length above the bytes", Concat({{0x00, 0x04, 0x40, 0x00}, Le32(0), Le32(0)}), 0, false},
        {"field past the packet", Concat({RedirectionPacket(7, 0x1, {}), Le32(100), {1, 2}}), 0, false},
        {"address count beyond the list",
         Concat({{0x00, 0x04, 24, 0}, Le32(7), Le32(0x800), Le32(8), Le32(0x40000000), Le32(0)}), 0, false},
        {"address entry past the list",
         Concat({{0x00, 0x04, 28, 0}, Le32(7), Le32(0x800), Le32(12), Le32(1), Le32(9), Le32(0)}), 0, false},
        {"cut short", {0x00, 0x04, 0x08}, 0, false},
        // the address table is sized by the count: our own limit, not the packet's bytes, holds it
        {"64 target addresses", RedirectionPacket(7, 0x1 | 0x800, {Utf16("h"), AddressList(64)}), 1, true},
        {"65 target addresses", RedirectionPacket(7, 0x1 | 0x800, {Utf16("h"), AddressList(65)}), 0, false},
    };
    for (const Case& k : cases) {
        ActiveConnection c;
        Bytes bytes = k.packet;
        RdpReader in(bytes.data(), bytes.size());
        EXPECT_EQ(RDP::CRdpIOChannel::ProcessRedirectionData(&c.connecter, &in, static_cast<unsigned>(bytes.size())),
                  k.result)
            << k.what;
        EXPECT_EQ(c.connecter.getStatus() == CRdpConnecter::Status::Redirected, k.redirected) << k.what;
        if (!k.result) {
            EXPECT_NE(c.connecter.getErrorInfo(), 0u) << k.what;
        }
    }
}

// Updates reach the graphics dispatcher in pooled buffers: a compressed one in a buffer of its
// decompressed size.
TEST(IOChannel, CompressedUpdatesAreQueuedWithTheirDecompressedSize) {
    // A synchronize update padded with zeros: 64 bytes from 4 compressed ones.
    const Bytes compressed = BulkTest::MppcWriter(false).literal(3).literal(0).copy(1, 62).finish();
    ASSERT_LT(compressed.size(), 10u);
    ActiveConnection slow;
    slow.advanced().setCompression(1);
    EXPECT_EQ(ShareData(slow, ShareDataPdu(2, compressed, 0x20, static_cast<uint16_t>(18 + compressed.size()))), 1);
    EXPECT_EQ(slow.connecter.getIOChannel()->getBufferPool().getAllocatedBytes(), 64u);

    ActiveConnection fast;
    fast.advanced().setCompression(1);
    EXPECT_EQ(FastPath(fast, FastPathUpdate(0, 0, compressed, 0x20)), 1);
    EXPECT_EQ(fast.connecter.getIOChannel()->getBufferPool().getAllocatedBytes(), 64u);
}

// Compressed data the client never offered to take is refused before anything expands.
TEST(IOChannel, CompressedUpdatesWithoutTheOfferAreRefused) {
    const Bytes compressed = BulkTest::MppcWriter(false).literal(3).literal(0).copy(1, 62).finish();
    ActiveConnection slow;
    EXPECT_EQ(ShareData(slow, ShareDataPdu(2, compressed, 0x20, static_cast<uint16_t>(18 + compressed.size()))), 0);
    EXPECT_EQ(slow.connecter.getErrorInfo(), 0x20001u);
    EXPECT_EQ(slow.connecter.getIOChannel()->getBufferPool().getAllocatedBytes(), 0u);

    ActiveConnection fast;
    EXPECT_EQ(FastPath(fast, FastPathUpdate(0, 0, compressed, 0x20)), 0);
    EXPECT_EQ(fast.connecter.getErrorInfo(), 0x20001u);
    EXPECT_EQ(fast.connecter.getIOChannel()->getBufferPool().getAllocatedBytes(), 0u);

    // A flush without compression is no more than a plain update.
    ActiveConnection flushed;
    EXPECT_EQ(FastPath(flushed, FastPathUpdate(0, 0, {0, 0}, 0x80)), 1);
}

// Frame ends answer with what the server needs, not one PDU each: the newest frame an update ends
// is acknowledged once, which acknowledges every frame before it. One compressed update of thousands
// of ends makes the client send at most 100 bytes per byte received.
TEST(IOChannel, FrameEndsOfOneUpdateAreAcknowledgedOnce) {
    FakeGraphics surface;  // outlives the connection that draws on it
    ActiveConnection c;
    c.advanced().setCompression(1);
    c.advanced().setDesktopWidth(1024);
    c.advanced().setDesktopHeight(768);
    c.connecter.setUserGraphics(&surface);
    c.connecter.getRdpSessionSettings()->setServerCapabilityEx(RDP::ServerCapExFrameAcknowledge);
    c.connecter.getGraphics()->UpdateSettings();

    // 8,190 ends of frame 7 copied from the first, then the end of frame 9: 65,528 bytes.
    const Bytes end7 = {0x04, 0x00, 0x01, 0x00, 0x07, 0x00, 0x00, 0x00};
    const Bytes end9 = {0x04, 0x00, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00};
    BulkTest::MppcWriter mppc(true);
    for (uint8_t byte : end7) mppc.literal(byte);
    mppc.copy(8, 8189 * 8);
    for (uint8_t byte : end9) mppc.literal(byte);
    // Compressed, at the front of a fresh history, 64 KiB window.
    const Bytes update = FastPathUpdate(4, 0, mppc.finish(), 0x20 | 0x40 | 0x01);
    const size_t received = FastPathPdu(update).size();
    ASSERT_LT(received, 40u);

    RdpReader in(update.data(), update.size());
    ASSERT_EQ(c.connecter.getIOChannel()->ProcessFastPathDataPdu(in), 1) << c.connecter.getErrorReason();
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u) << c.connecter.getErrorReason();
    const std::vector<Bytes> sent = c.sent();
    size_t sentBytes = 0;
    for (const Bytes& pdu : sent) sentBytes += pdu.size();
    EXPECT_LE(sentBytes, 100 * received) << sent.size() << " PDUs for " << received << " bytes";
    ASSERT_EQ(sent.size(), 1u);
    const Bytes payload = SlowPathPayload(sent[0]);
    ASSERT_EQ(payload.size(), 22u);
    EXPECT_EQ(payload[14], 0x38) << "Frame Acknowledge";
    EXPECT_EQ(Bytes(payload.end() - 4, payload.end()), Bytes({0x09, 0x00, 0x00, 0x00})) << "the newest frame";
}

TEST(IOChannel, FastPathUpdatesAndFragments) {
    ActiveConnection c;
    // Two single updates and a synchronize: two buffers, nothing reassembled.
    EXPECT_EQ(FastPath(c, Concat({FastPathUpdate(0, 0, {0, 0}), FastPathUpdate(3, 0, {}), FastPathUpdate(0, 0, {0, 0})})),
              1);
    EXPECT_EQ(c.connecter.getIOChannel()->getFragmentsPool(), nullptr) << "no ring without fragments";

    // first + next + last are one update; with no announced request size the ring takes its default.
    EXPECT_EQ(FastPath(c, FastPathUpdate(0, 2, {0})), 1);
    ASSERT_NE(c.connecter.getIOChannel()->getFragmentsPool(), nullptr);
    EXPECT_EQ(FastPath(c, FastPathUpdate(0, 3, {0, 0})), 1);
    EXPECT_EQ(RingOffset(c), 3u);
    EXPECT_EQ(FastPath(c, FastPathUpdate(0, 1, {0})), 1);
    EXPECT_EQ(RingOffset(c), 0u) << "the update went out as one section";

    // Stray next and last fragments are dropped; a first discards an unfinished update.
    EXPECT_EQ(FastPath(c, Concat({FastPathUpdate(0, 3, {1, 2}), FastPathUpdate(0, 1, {3})})), 1);
    EXPECT_EQ(RingOffset(c), 0u);
    EXPECT_EQ(FastPath(c, Concat({FastPathUpdate(0, 2, {1, 2, 3}), FastPathUpdate(0, 2, {0})})), 1);
    EXPECT_EQ(RingOffset(c), 1u) << "only the second update's first fragment";
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u);

    // Once the client asked to disconnect, the update under way is still reassembled: what it
    // carries may be drawn from later, should the server deny the request.
    ASSERT_EQ(c.connecter.DisconnectSession(), 1);
    EXPECT_EQ(FastPath(c, FastPathUpdate(0, 3, {4})), 1);
    EXPECT_EQ(RingOffset(c), 2u);
    // Once the session ends updates are read and dropped: the one under way is let go and nothing
    // more is reassembled.
    c.connecter.CloseTransport();
    EXPECT_EQ(FastPath(c, Concat({FastPathUpdate(0, 3, {4}), FastPathUpdate(0, 2, {5, 6}), FastPathUpdate(0, 0, {0, 0})})),
              1);
    EXPECT_EQ(RingOffset(c), 0u);
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u);
}

// The client announced its limit: an update beyond it ends the connection, however large the ring.
TEST(IOChannel, FastPathUpdateLargerThanAnnouncedEndsTheConnection) {
    ActiveConnection c;
    c.connecter.getRdpSessionSettings()->setFastUpdateMaxRequestSize(0x20000);  // a ring of 1 MB
    const Bytes part(60000, 0);
    EXPECT_EQ(FastPath(c, FastPathUpdate(0, 2, part)), 1);
    EXPECT_EQ(FastPath(c, FastPathUpdate(0, 3, part)), 1);
    EXPECT_EQ(FastPath(c, FastPathUpdate(0, 3, part)), 0) << "180000 bytes of the 131072 announced";
    EXPECT_EQ(c.connecter.getErrorInfo(), 0x20035u);
    EXPECT_EQ(c.connecter.getIOChannel()->getFragmentsPool()->getRingSize(), 0x100000u);
}

// After a server's resize that a surface took, the next activation announces no more than the cap's
// frame, and a 1-byte first fragment reserves 4 KiB rather than a ring of the announced size.
TEST(IOChannel, ServerDesktopAboveTheCapAnnouncesAndReservesWithinIt) {
    struct Case {
        unsigned width, height;
        uint32_t announced;
    } cases[] = {
        {8192, 8192, kCapFrame},  // 268,943,360 and a ring of as much before
        {4096, 4096, kCapFrame},  // 64 MiB reserved on the first byte before
        {1920, 1080, 30u * 17 * (16384 + 27) + 0x10000},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
        ActiveConnection c;
        c.advanced().setDesktopWidth(k.width);
        c.advanced().setDesktopHeight(k.height);
        c.connecter.getIOChannel()->UpdateClientCapabilities();
        EXPECT_EQ(c.connecter.getRdpSessionSettings()->getFastUpdateMaxRequestSize(), k.announced);
        EXPECT_EQ(c.connecter.getClientCapabilities()->multifragmentUpdate.maxRequestSize, k.announced);

        const size_t before = HeapInUse();
        EXPECT_EQ(FastPath(c, FastPathUpdate(0, 2, {0x42})), 1);
        const size_t reserved = HeapInUse() - before;
        EXPECT_LE(reserved, 16384u) << "bytes reserved by a 1-byte first fragment";
        RDP::CFastPathFragmentsBufferPool* ring = c.connecter.getIOChannel()->getFragmentsPool();
        ASSERT_NE(ring, nullptr);
        EXPECT_EQ(ring->getCapacity(), RDP::CFastPathFragmentsBufferPool::kFirstReserve);
        EXPECT_EQ(c.connecter.getErrorInfo(), 0u);
    }
}

// A server whose desktop is above the image cap, on the phone's own surface: the Font Map's resize
// is refused (0x20006) and the session ends there, before the next activation could announce
// anything or a fragment reach the ring. On a surface that takes any size the reactivation still
// announces no more than the cap's frame.
TEST(IOChannel, ServerDesktopOf8192SquareOnThePhone) {
    const Bytes demand = IoData(DemandActiveWith(BitmapSet(8192, 8192)));
    const Bytes script = Concat({ServerUpToLicensing(), demand, IoData(FontMap()), IoData(DeactivateAll()), demand,
                                 IoData(FontMap()), FastPathPdu(FastPathUpdate(0, 2, {0x42}))});
    {
        Session s({script});
        s.connecter.setUserGraphics(&g_rdpGraphX);
        const unsigned askedWidth = s.connecter.getRdpSettings().getRdpAdvancedSettings().getDesktopWidth();
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), RDP::ErrorInfo::ResizeRefused);
        EXPECT_EQ(s.connecter.getRdpSettings().getRdpAdvancedSettings().getDesktopWidth(), askedWidth);
        const auto sent = s.transport.sentPdus();
        EXPECT_EQ(sent.size(), 1u);
        const std::vector<uint32_t> announced = AnnouncedRequestSizes(sent.empty() ? std::vector<Bytes>() : sent[0]);
        EXPECT_EQ(announced.size(), 1u) << "one activation: the session ended at its Font Map";
        for (uint32_t size : announced) EXPECT_LE(size, kCapFrame);
    }
    {
        Session s({script});  // the recording surface takes any size
        EXPECT_EQ(s.connecter.Connect(), 0);
        EXPECT_EQ(s.connecter.getErrorInfo(), kEndedByServer);
        const auto sent = s.transport.sentPdus();
        ASSERT_EQ(sent.size(), 1u);
        const std::vector<uint32_t> announced = AnnouncedRequestSizes(sent[0]);
        ASSERT_EQ(announced.size(), 2u);
        EXPECT_EQ(announced[1], kCapFrame) << "the reactivation, after the desktop became 8192x8192";
    }
}

// A phone asks for 1920 x 1080; a server that shares a larger display than asked (a shadowing
// server shares its whole display) answers with its own size. Up to the pixel cap the phone's
// surface and the driver's take it: the Font Map resizes the surface, the session goes on to the
// server's end, and an update draws at the far corner of the larger desktop. Above the cap the
// session ends with 0x20006 instead (ServerDesktopOf8192SquareOnThePhone).
TEST(IOChannel, ALargerDesktopThanAskedIsTakenUpToTheCap) {
    struct Case {
        unsigned width, height;
    } cases[] = {{3840, 2160}, {4096, 4096}, {8192, 2048}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::to_string(k.width) + "x" + std::to_string(k.height));
        // A 4 x 4 raw 32-bit bitmap in the desktop's bottom-right corner, rows bottom first.
        Bytes bitmap = {1, 0, 1, 0};  // updateType, numberRectangles
        for (unsigned v : {k.width - 4, k.height - 4, k.width - 1, k.height - 1, 4u, 4u, 32u, 0u, 64u}) {
            bitmap.push_back(static_cast<uint8_t>(v));
            bitmap.push_back(static_cast<uint8_t>(v >> 8));
        }
        for (int i = 0; i < 16; ++i) bitmap.insert(bitmap.end(), {0x30, 0x20, 0x10, 0});
        const Bytes script = Concat({ServerUpToLicensing(), IoData(DemandActiveWith(BitmapSet(k.width, k.height))),
                                     IoData(FontMap()), FastPathPdu(FastPathUpdate(1, 0, bitmap))});
        RDPHelpers::CMemoryRdpGraphics driver(1920, 1080);
        for (RDP::IRdpGraphics* surface : {static_cast<RDP::IRdpGraphics*>(&g_rdpGraphX),
                                           static_cast<RDP::IRdpGraphics*>(&driver)}) {
            const bool phone = surface == &g_rdpGraphX;
            SCOPED_TRACE(phone ? "phone" : "driver");
            // The server ends once the update was handled: the session's end drops what is queued.
            TestConnection s;
            ScriptedTransport transport({script}, true);
            s.connecter.setSocket(&transport);
            RDP::CRdpAdvancedSettings& advanced = s.connecter.getRdpSettings().getRdpAdvancedSettings();
            advanced.setDesktopWidth(1920);
            advanced.setDesktopHeight(1080);
            s.connecter.setUserGraphics(surface);
            int result = -1;
            std::thread connection([&] { result = s.connecter.Connect(); });
            EXPECT_TRUE(Eventually([&] {
                return phone ? s.connecter.getFailedUpdateCount() > 0 : driver.getFlushCount() > 0;
            }, std::chrono::seconds(20)));
            transport.Finish();
            connection.join();
            EXPECT_EQ(result, 0);
            EXPECT_EQ(s.connecter.getErrorInfo(), kEndedByServer);
            EXPECT_EQ(advanced.getDesktopWidth(), k.width);
            EXPECT_EQ(advanced.getDesktopHeight(), k.height);
            if (phone) continue;  // no Java Bitmap here: the phone's update is counted as undrawn
            EXPECT_EQ(s.connecter.getFailedUpdateCount(), 0u);
            std::vector<uint8_t> pixels;
            uint32_t w = 0, h = 0;
            ASSERT_TRUE(driver.CopyPixels(pixels, w, h));
            ASSERT_EQ(w, k.width);
            ASSERT_EQ(h, k.height);
            const size_t corner = (size_t{h - 1} * w + (w - 1)) * 4;
            EXPECT_EQ(Bytes(pixels.begin() + static_cast<long>(corner), pixels.begin() + static_cast<long>(corner + 3)),
                      (Bytes{0x10, 0x20, 0x30})) << "red, green, blue at the far corner";
        }
    }
}

TEST(IOChannel, SharePdusOfOneIndication) {
    ActiveConnection c;
    c.connecter.setUserGraphics(nullptr);
    // Two data PDUs with a flow PDU between them are all handled; Save Session Info keeps the id.
    Bytes logon = Concat({Le32(0), Bytes(572, 0), Le32(42)});
    EXPECT_EQ(ShareData(c, Concat({ShareDataPdu(31, {1, 0, 0xEA, 0x03}), {0x00, 0x80, 0, 0, 0, 0, 0, 0},
                                   ShareDataPdu(38, logon), ShareDataPdu(34, Concat({Le32(100), Le32(440)}))})),
              1);
    EXPECT_EQ(c.connecter.getRdpSessionSettings()->getClientSessionId(), 42u);
    // An auto-reconnect cookie and a logon error notification.
    const Bytes extended = Concat({Le32(3), {0, 0}, Le32(3), Le32(28), Le32(28), Le32(1), Le32(43), Bytes(16, 0x5A),
                                   Le32(8), Le32(1), Le32(2)});
    EXPECT_EQ(ShareData(c, ShareDataPdu(38, extended)), 1);

    // Deactivate All while a redirection is pending keeps the reconnect.
    c.connecter.setStatus(CRdpConnecter::Status::Redirected);
    EXPECT_EQ(ShareData(c, DeactivateAll()), 1);
    EXPECT_EQ(c.connecter.getStatus(), CRdpConnecter::Status::Redirected);
    EXPECT_EQ(c.connecter.isInitialized(), 0);
    EXPECT_EQ(c.connecter.getErrorInfo(), 0u);
}

TEST(IOChannel, ShutdownDeniedAsksThePlatform) {
    for (int answer : {0, 1}) {
        ActiveConnection c;
        FakeGraphics graphics;
        graphics.onShutdownResult = answer;
        c.connecter.setUserGraphics(&graphics);
        EXPECT_EQ(ShareData(c, ShareDataPdu(37, {})), answer ? 0 : 1);
        EXPECT_EQ(c.socket.closes.load(), answer);
        const auto sent = c.sent();
        ASSERT_EQ(sent.size(), static_cast<size_t>(answer));
        if (answer) {
            EXPECT_EQ(sent[0], Hex("03 00 00 09 02 F0 80 21 80")) << "Disconnect Provider Ultimatum";
        }
    }
    // The client's request holds the drawing. A platform that stays through the denial draws again
    // and asks the server for the whole desktop, which it drew meanwhile; one that leaves keeps it held
    // to its end, so what the server sent before is still decoded and judged, never drawn.
    for (int answer : {0, 1}) {
        ActiveConnection c(true, RDP::ServerCapRefreshRect);
        c.advanced().setDesktopWidth(800);
        c.advanced().setDesktopHeight(600);
        FakeGraphics graphics;
        graphics.onShutdownResult = answer;
        c.connecter.setUserGraphics(&graphics);
        ASSERT_EQ(c.connecter.DisconnectSession(), 1);
        const RDP::CRdpGraphics& drawing = *c.connecter.getGraphics();
        EXPECT_TRUE(drawing.isDrawingHeld());
        EXPECT_FALSE(drawing.isDrawingStopped());
        ShareData(c, ShareDataPdu(37, {}));
        EXPECT_EQ(drawing.isDrawingHeld(), answer == 1) << "answer " << answer;
        EXPECT_FALSE(drawing.isDrawingStopped()) << "answer " << answer;
        const auto sent = c.sent();
        ASSERT_EQ(sent.size(), 2u) << "answer " << answer;
        if (answer) continue;
        EXPECT_FALSE(drawing.isDrawingHeld());
        const Bytes refresh = SlowPathPayload(sent[1]);
        ASSERT_GT(refresh.size(), 18u);
        EXPECT_EQ(refresh[14], 0x21) << "Refresh Rect";
        EXPECT_EQ(Bytes(refresh.begin() + 18, refresh.end()), Hex("01 00 00 00 00 00 00 00 20 03 58 02"));
    }
}
