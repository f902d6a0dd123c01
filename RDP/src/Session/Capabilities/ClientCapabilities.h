/*
 * Keeps announcement and content apart: present, indexed by set type, says whether a set is
 * announced, while one nameless struct per set holds its field values. A set's values can
 * therefore be changed while it is absent without announcing it. Defaults come from the
 * initializers below, except for present and order.orderSupport, which the constructor body fills.
 * Several defaults are flag words built from the same bits that ServerCapabilities.cpp looks for
 * in the server's sets.
 */
#pragma once
// ClientCapabilities: the values of every capability set the client can announce and, per set
// type, whether it is announced. The constructor gives the defaults; the connection marks the
// sets present at each Connect and the capability exchange rewrites the server-dependent values
// before each Confirm Active. The writers emit padding as zeros, so padding is not stored.
//
// Threads: the receive thread, while the event loops are paused and drained.
#include <cstdint>

namespace RDP {

class CRdpConnecter;

class ClientCapabilities {
public:
    // These are the type numbers used on the wire, so they must not be renumbered to close gaps
    // such as 6 and 11. SetTypeCount is not a type but the size of present. The reader of the
    // server's sets switches on the same numbers.
    enum SetType : unsigned {
        General = 1,
        Bitmap = 2,
        Order = 3,
        BitmapCache = 4,
        Control = 5,
        WindowActivation = 7,
        Pointer = 8,
        Share = 9,
        ColorTableCache = 10,
        Sound = 12,
        Input = 13,
        Font = 14,
        Brush = 15,
        GlyphCache = 16,
        OffscreenCache = 17,
        BitmapCacheHostSupport = 18,
        BitmapCacheRev2 = 19,
        VirtualChannel = 20,
        DrawNineGrid = 21,
        DrawGdiPlus = 22,
        Rail = 23,
        WindowList = 24,
        DesktopComposition = 25,
        MultifragmentUpdate = 26,
        LargePointer = 27,
        SurfaceCommands = 28,
        BitmapCodecs = 29,
        FrameAcknowledge = 30,
        SetTypeCount = 32,
    };

    explicit ClientCapabilities(CRdpConnecter* connecter = nullptr);
    virtual ~ClientCapabilities() = default;

    // The range test comes first, so a type of 32 or more gives false without reading past the
    // array.
    bool isPresent(unsigned type) const { return type < SetTypeCount && present[type]; }

    bool present[SetTypeCount];

    struct {
        uint16_t osMajorType = 1;
        uint16_t osMinorType = 3;
        uint16_t protocolVersion = 0x0200;
        uint16_t generalCompressionTypes = 0;
        // 0x041D is 0x0400 + 0x0010 + 0x0008 + 0x0004 + 0x0001: every bit that readGeneral maps
        // except 0x0002, shadow compression.
        uint16_t extraFlags = 0x041D;
        uint16_t updateCapabilityFlag = 0;
        uint16_t remoteUnshareFlag = 0;
        uint16_t generalCompressionLevel = 0;
        uint8_t refreshRectSupport = 0;
        uint8_t suppressOutputSupport = 0;
    } general;
    struct {
        uint16_t preferredBitsPerPixel = 16;
        uint16_t receive1BitPerPixel = 1;
        uint16_t receive4BitsPerPixel = 1;
        uint16_t receive8BitsPerPixel = 1;
        uint16_t desktopWidth = 1280;
        uint16_t desktopHeight = 1024;
        uint16_t desktopResizeFlag = 1;
        uint16_t bitmapCompressionFlag = 1;
        uint8_t highColorFlags = 0;
        uint8_t drawingFlags = 0x08;
        uint16_t multipleRectangleSupport = 1;
    } bitmap;
    struct {
        uint16_t desktopSaveXGranularity = 1;
        uint16_t desktopSaveYGranularity = 20;
        uint16_t maximumOrderLevel = 1;
        uint16_t numberFonts = 0;
        // 0x00AA contains 0x80, the bit readOrder requires in a server's set before it looks at
        // the extended flags; orderSupportExFlags below depends on it in the same way.
        uint16_t orderFlags = 0x00AA;
        // Has no initializer; the constructor must copy all 32 bytes.
        uint8_t orderSupport[32];
        uint16_t textFlags = 0x06A1;
        uint16_t orderSupportExFlags = 0x0006;
        uint32_t desktopSaveSize = 230400;
        uint16_t textANSICodePage = 1252;
    } order;
    struct {
        uint16_t colorPointerFlag = 1;
        uint16_t colorPointerCacheSize = 20;
        uint16_t pointerCacheSize = 21;
    } pointer;
    struct {
        // 0x0015 is 0x0001 + 0x0004 + 0x0010: scancodes, extended mouse and Unicode keyboard in
        // readInput's table, with neither fast-path input bit.
        uint16_t inputFlags = 0x0015;
        uint32_t keyboardLayout = 0x409;
        uint32_t keyboardType = 4;
        uint32_t keyboardSubType = 0;
        uint32_t keyboardFunctionKey = 12;
    } input;
    struct {
        uint32_t nsCodecEnabled = 1;
        // The client chooses the codec ids and the server tags encoded bitmaps with them, so this
        // one and remoteFxCodecId must differ.
        uint8_t nsCodecId = 1;
        uint8_t fAllowDynamicFidelity = 1;
        uint8_t fAllowSubsampling = 1;
        uint8_t colorLossLevel = 3;
        uint32_t remoteFxEnabled = 1;
        uint8_t remoteFxCodecId = 2;
        uint8_t remoteFxEntropyBits[2] = {1, 4};  // RLGR1, RLGR3
    } bitmapCodecs;
    struct {
        uint16_t cacheFlags = 0x0003;
        uint8_t numCellCaches = 3;
        // There is room for five caches, but numCellCaches is 3, so by default only the first
        // three entries count.
        uint32_t cellInfo[5] = {120, 120, 0x800009FB, 120, 120};
    } bitmapCacheRev2;
    struct {
        // Paired by index with maximumCellSize: 200 entries of up to 256 bytes, 600 of up to 1024,
        // 65535 of up to 4096.
        uint16_t entries[3] = {200, 600, 65535};
        uint16_t maximumCellSize[3] = {256, 1024, 4096};
    } bitmapCache;
    struct {
        uint16_t controlFlags = 0;
        uint16_t remoteDetachFlag = 0;
        uint16_t controlInterest = 2;
        uint16_t detachInterest = 2;
    } control;
    struct {
        uint16_t helpKeyFlag = 0;
        uint16_t helpKeyIndexFlag = 0;
        uint16_t helpExtendedKeyFlag = 0;
        uint16_t windowManagerKeyFlag = 0;
    } windowActivation;
    struct {
        uint16_t nodeId = 0;
    } share;
    struct {
        uint16_t colorTableCacheSize = 6;
    } colorTable;
    struct {
        uint16_t soundFlags = 1;
    } sound;
    struct {
        uint16_t fontSupportFlags = 1;
    } font;
    struct {
        uint32_t brushSupportLevel = 1;
    } brush;
    struct {
        // Paired by index with cacheMaximumCellSize, so the tenth cache has 64 entries of up to
        // 2048 bytes.
        uint16_t cacheEntries[10] = {254, 254, 254, 254, 254, 254, 254, 254, 254, 64};
        uint16_t cacheMaximumCellSize[10] = {4, 4, 8, 8, 16, 32, 64, 128, 256, 2048};
        uint32_t fragCache = 0x01000100;
        uint16_t glyphSupportLevel = 0;
    } glyphCache;
    struct {
        uint32_t offscreenSupportLevel = 0;
        uint16_t offscreenCacheSize = 1024;
        uint16_t offscreenCacheEntries = 20;
    } offscreen;
    struct {
        uint32_t flags = 1;
    } virtualChannel;
    struct {
        uint32_t drawNineGridSupportLevel = 2;
        uint16_t drawNineGridCacheSize = 2560;
        uint16_t drawNineGridCacheEntries = 256;
    } drawNineGrid;
    struct {
        uint32_t maxRequestSize = 1024;
    } multifragmentUpdate;
    struct {
        uint16_t largePointerSupportFlags = 1;
    } largePointer;
    struct {
        // 0x52 is 0x40 + 0x10 + 0x02, the three command bits that kSurface maps for the server.
        uint32_t cmdFlags = 0x00000052;
    } surfaceCommands;
    struct {
        uint32_t maxUnacknowledgedFrameCount = 0;
    } frameAcknowledge;
};

}  // namespace RDP
