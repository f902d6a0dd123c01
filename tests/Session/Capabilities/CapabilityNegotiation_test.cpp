// Capability negotiation: the server's flags masked by what this client implements, the surface's
// abilities and cache sizes, and the record's values as the Confirm Active carries them.
#include <gtest/gtest.h>

#include <vector>

#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Capabilities/CapabilityNegotiation.h"
#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/Capabilities/ServerCapabilities.h"
#include "Session/SessionPdu_helpers.h"

using qeltest::ActiveConnection;
using qeltest::Bytes;
using qeltest::Hex;
using RDP::ClientCapabilities;
using RDP::SurfaceCapabilities;

namespace {

// Builds one set as it travels: type and length as 16-bit little-endian numbers, then the body.
// The length includes the four header bytes, so Set(13, 3D 01 00 00) starts with 0D 00 08 00.
Bytes Set(uint16_t type, const Bytes& body) {
    const unsigned len = static_cast<unsigned>(body.size() + 4);
    Bytes out = {static_cast<uint8_t>(type), static_cast<uint8_t>(type >> 8), static_cast<uint8_t>(len),
                 static_cast<uint8_t>(len >> 8)};
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

// Reads and applies the sets, then negotiates.
ClientCapabilities& Negotiate(ActiveConnection& c, const std::vector<Bytes>& sets, const SurfaceCapabilities& surface = {}) {
    // The sets are laid end to end, as the reader expects them, and the number of sets is passed
    // separately. The order of the calls matters: the server's record must be applied to the
    // connection before negotiation consults it, and InitClientCapabilities must come before the
    // update, which adjusts values already in the client record and leaves some of them as they
    // were.
    Bytes all;
    for (const Bytes& s : sets) all.insert(all.end(), s.begin(), s.end());
    RdpReader cursor(all.data(), all.size());
    RDP::ServerCapabilityRecord record;
    RDP::ReadServerCapabilities(static_cast<unsigned short>(sets.size()), cursor, static_cast<unsigned>(all.size()), record);
    RDP::ApplyServerCapabilities(record, c.connecter);
    c.connecter.InitClientCapabilities();
    RDP::UpdateClientCapabilities(c.connecter, surface);
    // This is a reference to the connection's record and not a copy. The ActiveConnection has to
    // outlive it, which is why each test keeps both in the same scope and uses a new connection
    // for each negotiation.
    return *c.connecter.getClientCapabilities();
}

// Protocol version 0x0200 and extraFlags 0x041D, with the last two bytes, refresh and suppress,
// both set to 1. The version has to be exactly this: the same set with 0x0201 is treated as absent
// in the first test.
const Bytes kGeneral041D = Set(1, Hex("01 00 03 00 00 02 00 00 00 00 1D 04 00 00 00 00 00 00 01 01"));

// Collects the indexes in ascending order, so comparing with a list checks both that the listed
// orders are on and that the other indexes are off.
std::vector<unsigned> Supported(const ClientCapabilities& c) {
    std::vector<unsigned> out;
    for (unsigned i = 0; i < 32; ++i) {
        if (c.order.orderSupport[i]) out.push_back(i);
    }
    return out;
}

}  // namespace

// Each expected value is the server's value with the unimplemented bits removed: extraFlags 0x041D
// loses 0x0010 and becomes 0x040D, and inputFlags 0x013D loses 0x0004 and becomes 0x0139. Without
// an Input set the client still announces 0x0011, so that value does not depend on the server.
TEST(CapabilityNegotiation, ServerFlagsAreMaskedByWhatThisClientImplements) {
    struct Case {
        const char* what;
        std::vector<Bytes> sets;
        uint16_t extraFlags;
        uint16_t inputFlags;
        uint8_t refreshRect;
    } cases[] = {
        {"salted checksum, refresh and suppress are not echoed", {kGeneral041D}, 0x040D, 0x0011, 0},
        {"mouse-x is not echoed; fast-path, fast-path 2 and horizontal wheel are",
         {Set(13, Hex("3D 01 00 00"))}, 0x0000, 0x0139, 0},
        {"an odd General set counts as absent", {Set(1, Hex("01 00 03 00 01 02 00 00 00 00 1D 04 00 00 00 00 00 00 01 01"))},
         0x0000, 0x0011, 0},
        {"nothing announced", {}, 0x0000, 0x0011, 0},
    };
    for (const Case& k : cases) {
        ActiveConnection c(false);
        const ClientCapabilities& caps = Negotiate(c, k.sets);
        EXPECT_EQ(caps.general.extraFlags, k.extraFlags) << k.what;
        EXPECT_EQ(caps.input.inputFlags, k.inputFlags) << k.what;
        EXPECT_EQ(caps.general.refreshRectSupport, k.refreshRect) << k.what;
        EXPECT_EQ(caps.general.suppressOutputSupport, 0) << k.what;
        EXPECT_EQ(caps.general.osMajorType, 4) << k.what;
        EXPECT_EQ(caps.general.osMinorType, 7) << k.what;
        // The mask works on the session's own flag numbering, not on the wire values. The Input
        // set 0x013D is read as 0x4001F000, and the mask leaves 0x4001B000, dropping just 0x4000.
        // A newly implemented feature changes this constant along with the expected flags above.
        EXPECT_EQ(c.connecter.getRdpSessionSettings()->negotiatedCapabilityFlags.load(),
                  c.connecter.getRdpSessionSettings()->getServerCapabilityFlags() & 0xC443BD1Bu)
            << k.what;
    }
}

TEST(CapabilityNegotiation, BitmapOrderAndPointerSets) {
    // The client's depth and size are set before negotiating and differ from the server's on
    // purpose: its Bitmap set says 16 bits per pixel and 1280 x 1024. The checks below therefore
    // show that the announced 24 bits and 1024 x 768 come from the client's settings.
    ActiveConnection c(false);
    c.advanced().setColorDepth(32);
    c.advanced().setDesktopWidth(1024);
    c.advanced().setDesktopHeight(768);
    SurfaceCapabilities surface;
    surface.colorPointerSlots = 25;
    surface.pointerSlots = 21;
    surface.desktopSaveSize = 230400;
    const ClientCapabilities& caps =
        Negotiate(c,
                  {Set(2, Hex("10 00 01 00 01 00 01 00 00 05 00 04 00 00 00 00 01 00 00 0E 01 00 00 00")),
                   Set(8, Hex("01 00 19 00 19 00"))},
                  surface);
    EXPECT_EQ(caps.bitmap.preferredBitsPerPixel, 24) << "32 bits per pixel are announced as 24";
    EXPECT_EQ(caps.bitmap.desktopWidth, 1024);
    EXPECT_EQ(caps.bitmap.desktopHeight, 768);
    EXPECT_EQ(caps.bitmap.desktopResizeFlag, 1) << "whatever the server's desktopResizeFlag";
    // The server's drawing flags are 0x0E, so 0x02 and 0x04 are dropped.
    EXPECT_EQ(caps.bitmap.drawingFlags, 0x08) << "only skip-alpha passes the mask";
    EXPECT_EQ(caps.pointer.colorPointerFlag, 1);
    EXPECT_EQ(caps.pointer.colorPointerCacheSize, 25);
    // The server gives 25 for both pointer caches while the surface has 25 and 21 slots, so the
    // second size shows that the surface's number is the one announced.
    EXPECT_EQ(caps.pointer.pointerCacheSize, 21);
    EXPECT_EQ(caps.order.orderFlags, 0xCA);
    EXPECT_EQ(caps.order.desktopSaveXGranularity, 1) << "the record's value when the server sent no Order set";
    EXPECT_EQ(caps.order.textANSICodePage, 1252);

    // 230400 is 0x38400 and needs more than 16 bits; cut to 16 it would be 33792. The middle case
    // has the server above the cache and the last one below it, so the minimum is tested from both
    // sides.
    struct SaveCase {
        uint32_t server;
        uint32_t announced;
    } saves[] = {{230400, 230400}, {1000000, 230400}, {100000, 100000}};
    for (const SaveCase& k : saves) {
        ActiveConnection o(false);
        // Offsets count from the body, after the four header bytes. A body of zeros is a valid
        // Order set, and only the fields under test are filled in. Setting 0x20 here is what turns
        // the 0xCA of the test above into 0xEA.
        Bytes order(84, 0);
        order[20] = 4;
        order[22] = 8;
        order[30] = 0x20;  // colour index
        for (int i = 0; i < 4; ++i) order[72 + i] = static_cast<uint8_t>(k.server >> (8 * i));
        const ClientCapabilities& oc = Negotiate(o, {Set(3, order)});
        EXPECT_EQ(oc.order.desktopSaveSize, k.announced) << "the smaller of the server's and the cache's, in 32 bits";
        EXPECT_EQ(oc.order.desktopSaveXGranularity, 4);
        EXPECT_EQ(oc.order.desktopSaveYGranularity, 8);
        EXPECT_EQ(oc.order.orderFlags, 0xEA);
    }
}

TEST(CapabilityNegotiation, SurfaceWithdrawsOrdersAndSets) {
    // The phone's surface: pattern fills, destination blits, colour pointers, cached bitmaps and
    // screen blits only.
    SurfaceCapabilities phone;
    // All words are cleared first because a default surface supports everything tested here; the
    // five switched on next are then the only abilities left.
    for (uint32_t& w : phone.words) w = 0;
    for (unsigned w : {0u, 3u, 10u, 11u, 13u}) phone.words[w] = 1;
    phone.colorPatternSupported = true;
    ActiveConnection c(false);
    const ClientCapabilities& caps = Negotiate(c, {Set(8, Hex("01 00 19 00 19 00"))}, phone);
    EXPECT_EQ(Supported(caps), (std::vector<unsigned>{0, 1, 2, 3, 10, 15, 16, 17, 18}));
    EXPECT_EQ(caps.order.orderFlags, 0xCA);
    EXPECT_EQ(caps.brush.brushSupportLevel, 0u) << "no brushes on this surface";
    EXPECT_FALSE(caps.isPresent(ClientCapabilities::OffscreenCache));
    EXPECT_EQ(caps.pointer.colorPointerFlag, 1);

    // Each case starts from a default surface and clears one word, so the difference from the full
    // list 0, 1, 2, 3, 10, 15, 16, 17, 18 belongs to that word. Cached bitmaps take away 3,
    // pattern fills 1, 10, 16 and 18, destination blits 0 and 15, screen blits 2 and 17.
    struct Case {
        const char* what;
        unsigned word;
        std::vector<unsigned> supported;
    } cases[] = {
        {"no cached bitmaps", 11, {0, 1, 2, 10, 15, 16, 17, 18}},
        {"no pattern fills", 0, {0, 2, 3, 15, 17}},
        {"no destination blits", 3, {1, 2, 3, 10, 16, 17, 18}},
        {"no screen blits", 13, {0, 1, 3, 10, 15, 16, 18}},
    };
    for (const Case& k : cases) {
        SurfaceCapabilities s;
        s.words[k.word] = 0;
        ActiveConnection o(false);
        EXPECT_EQ(Supported(Negotiate(o, {}, s)), k.supported) << k.what;
    }

    // The server offers 25 and the surface 99, so a result of 20 can come from neither: it is the
    // value the record held before the update.
    SurfaceCapabilities noPointers;
    noPointers.words[SurfaceCapabilities::ColorPointers] = 0;
    noPointers.colorPointerSlots = 99;
    ActiveConnection p(false);
    const ClientCapabilities& pc = Negotiate(p, {Set(8, Hex("01 00 19 00 19 00"))}, noPointers);
    EXPECT_EQ(pc.pointer.colorPointerFlag, 0);
    EXPECT_EQ(pc.pointer.colorPointerCacheSize, 20) << "kept when colour pointers are off";

    SurfaceCapabilities small;
    small.colorPatternSmallSupported = true;
    ActiveConnection b(false);
    EXPECT_EQ(Negotiate(b, {}, small).brush.brushSupportLevel, 1u);
}

TEST(CapabilityNegotiation, BitmapCachesAndCodecs) {
    // The first two caches are capped at 600 entries each. The third gets what is left of the
    // 0x180000 bytes: 1572864 - 153600 - 614400 = 804864, and divided by 4096 this gives 196 whole
    // entries.
    SurfaceCapabilities big;
    big.bitmapCacheSlots[0] = 1000;
    big.bitmapCacheSlots[1] = 700;
    big.bitmapCacheSlots[2] = 100000;
    ActiveConnection rev1(false);
    const ClientCapabilities& r1 = Negotiate(rev1, {}, big);
    EXPECT_EQ(r1.bitmapCache.entries[0], 600);
    EXPECT_EQ(r1.bitmapCache.entries[1], 600);
    EXPECT_EQ(r1.bitmapCache.entries[2], (0x180000 - 256 * 600 - 1024 * 600) / 4096) << "within 1.5 MB";

    // The cell sizes are bytes at the session's depth: xrdp leaves out a 64x64 tile at 32 bpp
    // (16 KB) when the largest cell is smaller.
    const struct {
        short depth;
        uint16_t bytesPerPixel;
    } depths[] = {{8, 1}, {15, 2}, {16, 2}, {24, 3}, {32, 4}};
    // The depth changes the cell sizes but not the number of entries, which is computed as for one
    // byte per pixel. At 15 bits a pixel takes two bytes, and at 32 it counts as four although the
    // Bitmap set announces 24.
    for (const auto& d : depths) {
        SCOPED_TRACE(d.depth);
        ActiveConnection c(false);
        c.connecter.getRdpSettings().getRdpAdvancedSettings().setColorDepth(d.depth);
        const ClientCapabilities& caps = Negotiate(c, {}, big);
        EXPECT_EQ(caps.bitmapCache.maximumCellSize[0], 256 * d.bytesPerPixel);
        EXPECT_EQ(caps.bitmapCache.maximumCellSize[1], 1024 * d.bytesPerPixel);
        EXPECT_EQ(caps.bitmapCache.maximumCellSize[2], 4096 * d.bytesPerPixel);
        EXPECT_EQ(caps.bitmapCache.entries[2], r1.bitmapCache.entries[2]);
    }

    // The server's set 18 switches the client to the second cache revision, where other limits
    // hold: the third cache is cut from 100000 to 65536 instead of 196. With persistent keys
    // present, the top bit of its cell info is set as well.
    big.persistentKeyCount = 12;
    ActiveConnection rev2(false);
    const ClientCapabilities& r2 = Negotiate(rev2, {Set(18, Hex("01 00 00 00"))}, big);
    EXPECT_EQ(r2.bitmapCacheRev2.cacheFlags, 0x0003);
    EXPECT_EQ(r2.bitmapCacheRev2.cellInfo[0], 600u);
    EXPECT_EQ(r2.bitmapCacheRev2.cellInfo[2], 65536u | 0x80000000u);
    EXPECT_EQ(r2.bitmapCacheRev2.cellInfo[3], 0u);

    SurfaceCapabilities noImages;
    noImages.words[SurfaceCapabilities::CachedBitmaps] = 0;
    ActiveConnection untouched(false);
    EXPECT_EQ(Negotiate(untouched, {}, noImages).bitmapCache.entries[2], 65535) << "constructor values kept";

    // Two codec entries with empty properties. In the settings below, bit 1 stands for the first
    // entry, NSCodec, and bit 2 for the second, RemoteFX; a codec is enabled when both the server
    // and the settings have it.
    const Bytes codecs = Set(29, Hex("02  B9 1B 8D CA 0F 00 4F 15 58 9F AE 2D 1A 87 E2 D6 01 00 00"
                                    "    12 2F 77 76 72 BD 63 44 AF B3 B7 3C 9C 6F 78 86 02 00 00"));
    struct Case {
        const char* what;
        int supported;
        bool pipeline;
        uint32_t nsc;
        uint32_t rfx;
        const char* serverMaxRequest;
    } cases[] = {
        {"both", 3, false, 1, 1, "00 F0 03 00"},
        {"NSCodec only in the settings", 1, false, 1, 0, "00 F0 03 00"},
        {"none in the settings", 0, false, 0, 0, "00 F0 03 00"},
        // The 16-bit cap belongs to pipeline sessions, which this client never opens; a server that
        // flags the pipeline anyway gets the client's own size (the shadow server drops RemoteFX below it).
        {"graphics pipeline flagged, with RemoteFX", 2, true, 0, 1, "00 F0 03 00"},
        {"graphics pipeline without RemoteFX", 1, true, 1, 0, "00 F0 03 00"},
        // The server's number sizes nothing: the client announces its own, a 1024 x 768 frame and headers.
        {"the server announces 1 GiB", 3, false, 1, 1, "00 00 00 40"},
    };
    for (const Case& k : cases) {
        ActiveConnection c(false);
        c.advanced().setSupportedBitmapCodecs(k.supported);
        c.advanced().setDesktopWidth(1024);
        c.advanced().setDesktopHeight(768);
        // Read after the desktop size is set and before negotiation, so that the expected limit is
        // the client's own and cannot pick up anything from the server's set 26.
        const unsigned ownLimit = c.advanced().getMaxFastPathUpdateSize();
        if (k.pipeline) c.connecter.getRdpSessionSettings()->setServerCapability(RDP::ServerCapGraphicsPipeline);
        const ClientCapabilities& caps = Negotiate(c, {codecs, Set(26, Hex(k.serverMaxRequest))});
        EXPECT_EQ(caps.bitmapCodecs.nsCodecEnabled, k.nsc) << k.what;
        EXPECT_EQ(caps.bitmapCodecs.remoteFxEnabled, k.rfx) << k.what;
        EXPECT_EQ(caps.multifragmentUpdate.maxRequestSize, ownLimit) << k.what;
        // The session must hold the same limit the client announced, since the two describe one
        // buffer size to the two ends.
        EXPECT_EQ(c.connecter.getRdpSessionSettings()->getFastUpdateMaxRequestSize(), ownLimit) << k.what;
    }
}
