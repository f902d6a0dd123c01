/*
 * Defines this client's own numbering for server features, in three separate masks.
 * ServerCapabilities.cpp translates wire bits into these values, so they need not match: the
 * horizontal wheel is 0x0100 in the Input set but 0x40000000 here.
 */
#pragma once
// What the server announced, as bit sets kept in the session settings and masked by the
// implementation settings.

namespace RDP {

// Each value must stay a single bit, because ApplyServerCapabilities casts one bit at a time to
// this type. The unsigned base type leaves room for 0x80000000.
enum ServerCapabilityFlag : unsigned {
    ServerCapFastPathOutput = 0x1,
    ServerCapNoBitmapCompressionHeader = 0x2,
    ServerCapShadowCompression = 0x4,
    ServerCapLongCredentials = 0x8,
    ServerCapAutoReconnect = 0x10,
    ServerCapSaltedChecksum = 0x20,
    ServerCapRefreshRect = 0x40,
    ServerCapSuppressOutput = 0x80,
    ServerCapColorIndex = 0x100,
    ServerCapSolidPatternBrushOnly = 0x200,
    ServerCapColorPointer = 0x400,
    ServerCapDesktopResize = 0x800,
    ServerCapScancodes = 0x1000,
    ServerCapUnicodeKeyboard = 0x2000,
    ServerCapExtendedMouse = 0x4000,
    ServerCapFastPathInput = 0x8000,
    ServerCapFastPathInput2 = 0x10000,
    ServerCapLargePointer = 0x20000,
    ServerCapDynamicColorFidelity = 0x100000,
    ServerCapColorSubsampling = 0x200000,
    ServerCapSkipAlpha = 0x400000,
    ServerCapCacheBitmapRev3 = 0x10000000,
    ServerCapGraphicsPipeline = 0x20000000,  // from the X.224 Connection Confirm
    ServerCapHorizontalWheel = 0x40000000,
    ServerCapDynamicDaylightSaving = 0x80000000u,  // from the server core data
};

// Overlaps the first enum numerically: 0x1 is ServerCapExDrawGdiPlus here but
// ServerCapFastPathOutput there, so the two masks must never be merged.
enum ServerCapabilityExtraFlag : unsigned {
    ServerCapExDrawGdiPlus = 0x1,
    ServerCapExDrawGdiPlusCache = 0x2,
    ServerCapExFrameMarker = 0x4,
    ServerCapExRail = 0x8,
    ServerCapExRailDockedLangBar = 0x10,
    ServerCapExWindowList = 0x20,
    ServerCapExWindowListEx = 0x40,
    ServerCapExDesktopComposition = 0x80,
    ServerCapExSurfaceBits = 0x100,
    ServerCapExSurfaceFrameMarker = 0x200,
    ServerCapExStreamSurfaceBits = 0x400,
    ServerCapExFrameAcknowledge = 0x800,
    // None of the capability set parsers in ServerCapabilities.cpp produces this bit.
    ServerCapExConnectionAutoDetect = 0x1000,
};

struct BitmapCodecs {
    enum xcode_enum : unsigned {
        NSCodec = 1,
        RemoteFX = 2,
        ImageRemoteFX = 4,
    };
};

}  // namespace RDP
