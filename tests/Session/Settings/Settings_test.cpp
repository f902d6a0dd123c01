// Connection, advanced, implementation and session settings; the password holder.
#include <gtest/gtest.h>

#include <string>

#include "Session/Settings/CRdpImplSettings.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Settings/CRdpSettings.h"
#include "Session/IRdpEventHandler.h"

using RDP::CRdpAdvancedSettings;
using RDP::CRdpSettings;
using RDP::RdpString;

// The desktop is held between 200 and 8192 a side and its width is cut to a multiple of 4, so 1366
// becomes 1364. An unset work area takes the size from before that rounding, hence 1366. Auto-fit
// makes the height the larger side, also unrounded. Beyond 16,777,216 pixels both sides shrink by
// one factor: 8192x2100 scales by about 0.9875 to 8088x2073, the width again a multiple of 4.
TEST(AdvancedSettings, Finalisation) {
    struct Case {
        const char* what;
        unsigned width, height;
        // A desktop session with no application loses auto-fit; naming an application, or having
        // no desktop session, keeps it.
        int desktopSession;
        const char* desktopApp;
        int autoFit;
        unsigned workWidth, workHeight;
        unsigned wantWidth, wantHeight, wantWorkWidth, wantWorkHeight;
        int wantAutoFit;
    } cases[] = {
        {"small desktop", 100, 50, 1, "", 0, 0, 0, 200, 200, 200, 200, 0},
        {"desktop-only session clears auto-fit", 1366, 768, 1, "", 1, 0, 0, 1364, 768, 1366, 768, 0},
        {"application session with auto-fit", 1366, 768, 1, "notepad", 1, 0, 0, 1364, 1366, 1366, 768, 1},
        {"auto-fit square keeps its height unrounded", 1022, 1022, 0, "", 1, 0, 0, 1020, 1022, 1022, 1022, 1},
        {"a work area set by the user stays", 1024, 768, 1, "", 0, 800, 600, 1024, 768, 800, 600, 0},
        {"sizes above the bound are cut, then scaled into the image cap", 60000, 9000, 1, "", 0, 0, 0, 4096, 4096,
         8192, 8192, 0},
        {"a wide desktop of 64 MiB stays", 8192, 2048, 1, "", 0, 0, 0, 8192, 2048, 8192, 2048, 0},
        {"one just above keeps its shape", 8192, 2100, 1, "", 0, 0, 0, 8088, 2073, 8192, 2100, 0},
        {"a negative size is no longer a small one", static_cast<unsigned>(-1), 768, 1, "", 0, 0, 0, 8192, 768, 8192,
         768, 0},
    };
    for (const Case& c : cases) {
        CRdpSettings settings;
        // This must stay a reference: FinaliseSettings below works on the settings object, and a
        // copy would not show its results.
        CRdpAdvancedSettings& a = settings.getRdpAdvancedSettings();
        a.setDesktopWidth(c.width);
        a.setDesktopHeight(c.height);
        a.setDesktopSession(c.desktopSession);
        a.setDesktopApp(c.desktopApp);
        a.setAutoFit(c.autoFit);
        // Zero counts as not set, and finalising fills it from the desktop; 800x600 is left as
        // given.
        a.setWorkAreaWidth(c.workWidth);
        a.setWorkAreaHeight(c.workHeight);
        settings.FinaliseSettings();
        EXPECT_EQ(a.getDesktopWidth(), c.wantWidth) << c.what;
        EXPECT_EQ(a.getDesktopHeight(), c.wantHeight) << c.what;
        EXPECT_EQ(a.getWorkAreaWidth(), c.wantWorkWidth) << c.what;
        EXPECT_EQ(a.getWorkAreaHeight(), c.wantWorkHeight) << c.what;
        EXPECT_EQ(a.isAutoFit(), c.wantAutoFit) << c.what;
    }
}

// The reassembly limit holds a RemoteFX frame of the desktop in whole 64-pixel tiles, as a server
// counts it before it chooses RemoteFX (16 KiB a tile and 16 KiB more), and an uncompressed 32-bpp
// frame with its headers; sides that are no multiple of 64 cost whole tiles.
TEST(AdvancedSettings, ReassemblyLimitHoldsAWholeTiledFrame) {
    // A side is rounded up to whole tiles: 1080 / 64 is 16.9, so 1920x1080 takes 30 * 17 = 510.
    struct Case {
        unsigned width, height, tiles;
    } cases[] = {
        {1920, 1080, 30 * 17}, {1920, 1082, 30 * 17}, {1024, 768, 16 * 12}, {1364, 768, 22 * 12},
        {720, 1280, 12 * 20}, {1280, 720, 20 * 12},  {200, 200, 4 * 4},     {4096, 4096, 64 * 64},
        {8192, 2048, 128 * 32},
    };
    for (const Case& c : cases) {
        CRdpAdvancedSettings a;
        a.setDesktopWidth(c.width);
        a.setDesktopHeight(c.height);
        const unsigned long long limit = a.getMaxFastPathUpdateSize();
        const unsigned long long tiles = c.tiles;
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        // For 1920x1080 this floor is 8,372,224 bytes and the uncompressed one 8,359,936. Where
        // both sides are multiples of 64, as in 1024x768, the two frames hold the same pixels and
        // the uncompressed floor is the higher one through its larger allowance.
        EXPECT_GE(limit, tiles * 16384 + 16384);
        EXPECT_GE(limit, 4ull * c.width * c.height + 0x10000);
        // The ceiling catches a limit that is large enough but wasteful: 8,454,016 bytes for
        // 1920x1080.
        EXPECT_LE(limit, tiles * (16384 + 64) + 0x10000) << "not far beyond the frame";
    }
}

// The desktop follows the server's resize, each side up to 8192: whatever size a surface accepts,
// the limit stays that of the largest desktop a surface may hold (64 MiB of 32-bit pixels, 4096 tiles).
TEST(AdvancedSettings, ReassemblyLimitNeverAboveTheImageCapsFrame) {
    // 4096 tiles at 16,411 bytes and 65,536 more make 67,284,992, which fits 32 bits. The
    // 65535x65535 case does not fit before capping: its 1,048,576 tiles need over 17 billion
    // bytes, and a 32-bit product would wrap to a limit below the cap.
    const unsigned capFrame = 4096u * (16384 + 27) + 0x10000;
    EXPECT_EQ(CRdpAdvancedSettings::kMaxFastPathUpdateSize, capFrame);
    struct Case {
        unsigned width, height, limit;
    } cases[] = {
        {8192, 8192, capFrame},  // 268,943,360 uncapped
        {65535, 65535, capFrame},
        {4100, 4092, capFrame},  // 4160 tiles, within the cap's pixels
        {4096, 4096, capFrame},
        {1920, 1080, 30u * 17 * (16384 + 27) + 0x10000},
    };
    for (const Case& c : cases) {
        CRdpAdvancedSettings a;
        a.setDesktopWidth(c.width);
        a.setDesktopHeight(c.height);
        // No FinaliseSettings is called, so the cap has to come from the getter itself and not
        // from an earlier cut of the desktop size.
        EXPECT_EQ(a.getMaxFastPathUpdateSize(), c.limit) << c.width << "x" << c.height;
    }
}

// Setting the layout also sets the keyboard's type and subtype, while the input locale is filled
// in later by FinaliseSettings, from the layout's low 16 bits.
TEST(AdvancedSettings, KeyboardLayouts) {
    CRdpAdvancedSettings a;
    EXPECT_EQ(a.getKeyboardLayout(), 0x409);
    a.setKeyboardLayout(0x411);
    // The setter stores a fuller identifier than it was given: 0x411 becomes 0xE0010411. The cast
    // compares bit patterns, since the top bit is set.
    EXPECT_EQ(static_cast<unsigned>(a.getKeyboardLayout()), 0xE0010411u);
    EXPECT_EQ(a.getKeyboardType(), 7);
    EXPECT_EQ(a.getKeyboardSubtype(), 2);
    EXPECT_EQ(a.getKeyboardFunctionKeys(), 12);
    EXPECT_TRUE(a.getIMEFileName().IsEqualToUTF8String("null"));
    a.FinaliseSettings();
    // The low word of 0xE0010411, without the upper half that the setter added.
    EXPECT_EQ(a.getKeyboardInputLocale(), 0x411);

    a.setKeyboardLayout(0x409);
    EXPECT_EQ(a.getKeyboardType(), 4);
    EXPECT_EQ(a.getKeyboardSubtype(), 0);
    EXPECT_TRUE(a.getIMEFileName().IsEqualToUTF8String("null")) << "the IME file name is left as it was";

    CRdpAdvancedSettings german;
    german.setKeyboardLayout(0x00010407);  // a layout variant: the locale is its language
    german.FinaliseSettings();
    EXPECT_EQ(german.getKeyboardInputLocale(), 0x407);
    // A locale chosen by the caller survives finalising, although the default layout 0x409 would
    // have given another.
    CRdpAdvancedSettings chosen;
    chosen.setKeyboardInputLocale(0x0809);
    chosen.FinaliseSettings();
    EXPECT_EQ(chosen.getKeyboardInputLocale(), 0x0809);
}

TEST(AdvancedSettings, InfoFlagsAndSwitches) {
    CRdpAdvancedSettings a;
    EXPECT_EQ(a.getInfoFlags(), 0x24533u);
    // Two modes are set in a row to show that the second replaces the first; bits merely added
    // would leave both in the result.
    a.setAudioPlaybackMode(RDP::AudioPlayback::LeaveOnServer);
    a.setAudioPlaybackMode(RDP::AudioPlayback::NoAudio);
    EXPECT_EQ(a.getAudioPlaybackMode(), 0x80000u);
    // Bit 0x80 is absent from the default 0x24533, so compression is switched on first; otherwise
    // the check that it can be cleared would prove nothing.
    a.setCompression(1);
    EXPECT_EQ(a.isCompressionEnabled(), 1);
    a.setCompression(0);
    EXPECT_EQ(a.getInfoFlags() & 0x80u, 0u);
    // The Disable methods take the opposite sense of the getters: passing 0 turns the feature on.
    a.DisableAudioInputRedirection(0);
    EXPECT_EQ(a.hasAudioInputRedirection(), 1);
    a.DisableSmartCardPin(0);
    EXPECT_EQ(a.hasSmartCardPin(), 1);
    a.DisableSmartCardPin(1);
    EXPECT_EQ(a.hasSmartCardPin(), 0);

    EXPECT_EQ(a.hasSoundRedirection(), 1);
    a.DisableSoundRedirection(1);
    EXPECT_EQ(a.hasSoundRedirection(), 0);
    a.DisableSoundRedirection(0);
    EXPECT_EQ(a.hasSoundRedirection(), 1);
    EXPECT_EQ(a.hasVirtualInputRedirection(), 0);

    RdpString user("u");
    RdpString password("p");
    // A new object already has a handler, whose default answer to a credentials request is 0.
    ASSERT_NE(a.getEventHandler(), nullptr);
    EXPECT_EQ(a.getEventHandler()->OnUI_RequestCredentialsUpdate(user, password), 0);
    // Null brings back the default handler, so getEventHandler() still returns an object that can
    // be called.
    a.setEventHandler(nullptr);
    EXPECT_EQ(a.getEventHandler(), RDP::IRdpEventHandler::GetDefault());
}

TEST(ConnectionSettings, UserAndDomainSplitting) {
    struct Case {
        const char* user;
        const char* domain;
        int upnSplit;
        const char* wantUser;
        const char* wantDomain;
    } cases[] = {
        {"CORP\\alice", "", 1, "alice", "CORP"},
        {"\\alice", "", 1, "alice", ""},
        {"alice@corp.example", "", 1, "alice", "corp.example"},
        {"alice@corp.example", "", 0, "alice@corp.example", ""},
        {"alice@corp", "", 0, "alice", "corp"},
        {"alice", "", 1, "alice", ""},
        {"CORP\\alice", "OTHER", 1, "CORP\\alice", "OTHER"},
    };
    for (const Case& c : cases) {
        CRdpSettings s;
        s.setUser(c.user);
        s.setDomain(c.domain);
        s.setUPNSplit(c.upnSplit);
        s.FinaliseSettings();
        EXPECT_TRUE(s.getUser().IsEqualToUTF8String(c.wantUser)) << c.user << " -> " << s.getUser().ToUtf8();
        EXPECT_TRUE(s.getDomain().IsEqualToUTF8String(c.wantDomain)) << c.user << " -> " << s.getDomain().ToUtf8();
    }

    // This call splits at once, without FinaliseSettings, and overwrites the old domain, even with
    // an empty one.
    CRdpSettings typed;
    typed.setDomain("OLD");
    typed.setUserFromUserDomain("bob@new.example");
    EXPECT_TRUE(typed.getUser().IsEqualToUTF8String("bob"));
    EXPECT_TRUE(typed.getDomain().IsEqualToUTF8String("new.example"));
    typed.setUserFromUserDomain("carol");
    EXPECT_TRUE(typed.getDomain().IsEqualToUTF8String("")) << "a new name replaces the domain too";
}

TEST(ConnectionSettings, EffectiveProtocolsFollowTheRequestAtEachStart) {
    CRdpSettings s;
    EXPECT_EQ(s.getRdpPort(), 3389);
    s.getRdpSecuredSettings().requestedProtocols = 11;
    s.FinaliseSettings();
    EXPECT_EQ(s.getRdpSecuredSettings().effectiveProtocols, 11u);
    // Stands for a connection that settled for less than was requested. The request itself is
    // untouched, so the next finalising restores 11 and the fallback does not outlive the attempt.
    s.getRdpSecuredSettings().effectiveProtocols = 1;  // a fallback to TLS
    s.FinaliseSettings();
    EXPECT_EQ(s.getRdpSecuredSettings().effectiveProtocols, 11u);
}

TEST(Password, TextAndSharedCookie) {
    RDP::RdpPassword password(RdpString("secret"));
    // The length is in bytes of UTF-16: six characters make 12, and the five of "again" below make
    // 10.
    EXPECT_EQ(password.Length(), 12);
    EXPECT_EQ(password.isCookie(), 0);

    unsigned char blob[40];
    for (unsigned i = 0; i < sizeof(blob); ++i) blob[i] = static_cast<unsigned char>(i);
    password.setCookie(RdpReader(blob, sizeof(blob)), sizeof(blob));
    EXPECT_EQ(password.Length(), 40);
    EXPECT_EQ(password.isCookie(), 1);
    // The cookie displaces the text, so "secret" can no longer be read back.
    EXPECT_TRUE(password.getPassword().IsEqualToUTF8String(""));
    {
        // The copy lives in its own scope so that its destructor runs before the original is read
        // again; a cookie freed by the first owner to go would show up there.
        RDP::RdpPassword copy;
        copy.set(password);
        RdpReader value;
        copy.getValue(&value);
        ASSERT_EQ(value.remaining(), 40u);
        EXPECT_EQ(value.p[39], 39);
    }
    RdpReader value;
    password.getValue(&value);
    ASSERT_EQ(value.remaining(), 40u) << "the copy's end leaves the cookie alive";
    EXPECT_EQ(value.p[0], 0);

    // The second holder is made before the text replaces the cookie, and it still reports 40
    // bytes: changing one holder leaves the other alone.
    RDP::RdpPassword assigned = password;
    password.setPassword("again");
    EXPECT_EQ(password.isCookie(), 0);
    EXPECT_EQ(password.Length(), 10);
    EXPECT_EQ(assigned.Length(), 40);

    RDP::RdpPassword empty(nullptr, 0);
    // Being a cookie depends on how the value was given and not on its length: raw bytes count as
    // one even when there are none.
    EXPECT_EQ(empty.isCookie(), 1);
    EXPECT_EQ(empty.Length(), 0);
}

TEST(ImplSettings, FixedDescription) {
    RDP::CRdpImplSettings impl;
    EXPECT_EQ(impl.getEncryptionMethods(), 0x1Bu);
    EXPECT_EQ(impl.getSupportedColorDepths(), 0x0Fu);
    EXPECT_EQ(impl.isCapabilitySupported(RDP::ServerCapDynamicDaylightSaving), 1);
    EXPECT_EQ(impl.isCapabilitySupported(RDP::ServerCapGraphicsPipeline), 0);
    EXPECT_EQ(impl.isConnectionAutoDetectionSupported(), 0);
    const int supported[] = {0, 1, 2, 3, 10, 15, 16, 17, 18};
    int count = 0;
    for (int i = 0; i < 32; ++i) count += impl.orderSupport[i];
    // With entries of 0 or 1, a sum of 9 together with the nine indices checked below leaves the
    // other 23 at 0.
    EXPECT_EQ(count, 9);
    for (int i : supported) EXPECT_EQ(impl.orderSupport[i], 1) << i;
}

TEST(SessionSettings, FreshValuesAndGrowingSets) {
    RDP::CRdpSessionSettings s;
    EXPECT_EQ(s.getClientSessionId(), 0xFFFFFFFEu);
    EXPECT_EQ(s.getUserChannelId(), 0);
    EXPECT_EQ(s.getServerCapabilityFlags(), 0u);
    EXPECT_EQ(s.getLBRoutingCookie().Length(), 0u);
    s.setServerCapability(RDP::ServerCapRefreshRect);
    s.setServerCapability(RDP::ServerCapSuppressOutput);
    // Both bits are present, so the second call added to the first instead of replacing it.
    EXPECT_EQ(s.getServerCapabilityFlags(), 0xC0u);
    // The raw number ties the enumerator to its value: code 3 has to be found again as RemoteFX.
    s.setServerSupportedCodec(static_cast<RDP::BitmapCodecs::xcode_enum>(3));
    EXPECT_EQ(s.isServerSupportedCodec(RDP::BitmapCodecs::RemoteFX), 1);
    EXPECT_EQ(s.isServerSupportedCodec(RDP::BitmapCodecs::ImageRemoteFX), 0);
}
