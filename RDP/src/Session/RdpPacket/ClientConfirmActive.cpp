/*
 * Serialises the body of the Confirm Active PDU: a short share prefix, then one capability set
 * after another, each made of a type, a length and fixed fields. The constructor picks up the
 * share id, the PDU source and a pointer to the connection's capability record; getObjectData
 * reads the record later, so it must still exist when the PDU is sent. The set writers are static
 * and work only on the buffer and record passed to them, and their return values add up to the set
 * count. That count and the total length are known only at the end, so both are patched into
 * places held open at the start.
 */
#include "Session/RdpPacket/ClientConfirmActive.h"

#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/RdpPacket/ShareDataHeaders.h"

namespace RDP {
namespace RdpPacket {

namespace {

using Caps = ClientCapabilities;

// Both GUIDs are copied byte for byte into their codec entry, so the arrays must stay in wire
// order. Their size is the 16 in the entry lengths computed by out_bitmap_codecs.
const uint8_t kNsCodecGuid[16] = {0xB9, 0x1B, 0x8D, 0xCA, 0x0F, 0x00, 0x4F, 0x15,
                                  0x58, 0x9F, 0xAE, 0x2D, 0x1A, 0x87, 0xE2, 0xD6};
const uint8_t kRemoteFxGuid[16] = {0x12, 0x2F, 0x77, 0x76, 0x72, 0xBD, 0x63, 0x44,
                                   0xAF, 0xB3, 0xB7, 0x3C, 0x9C, 0x6F, 0x78, 0x86};
// Byte count of the container written for this codec: 12 bytes of leading fields plus the 37 bytes
// of capability blocks. It is a constant, not a measurement, so any field added to the container
// must be added here too.
const uint16_t kRemoteFxPropertiesLength = 49;
const uint16_t kNsCodecPropertiesLength = 3;

// Starts a capability set. The length covers the whole set including these 4 bytes, and nothing
// compares it with what the writer then appends. A wrong value would make the server look for the
// next set at the wrong offset, so each writer's literal must equal the sum of its fields plus 4.
void header(RdpBuffer& w, uint16_t type, uint16_t length) {
    w.out_uint16_le(type);
    w.out_uint16_le(length);
}

void zeros(RdpBuffer& w, size_t n) {
    for (size_t i = 0; i < n; ++i) w.out_uint8(0);  // padding and reserved bytes; each caller names them
}

}  // namespace

// With no connecter the capability pointer stays null, which getObjectData turns into a failed
// build. The record itself is neither copied nor owned, so changes made to it before serialisation
// still reach the wire.
ClientConfirmActive::ClientConfirmActive(CRdpConnecter* connecter) : m_pduSource(UserPduSource(connecter)) {
    if (!connecter) return;
    m_shareId = connecter->getShareId();
    m_capabilities = connecter->getClientCapabilities();
    const CRdpSessionSettings* session = connecter->getRdpSessionSettings();
    // Only version value 1 selects the revision 2 cache set; a missing session or another version
    // leaves revision 1 as the choice.
    m_useBitmapCacheRev2 = session && session->getBitmapCacheVersion() == 1;
}

// The first five writers called (general, bitmap, order, pointer, input) run without a presence
// check, so their part of the record must hold usable values even if the sets were not marked
// present.
unsigned ClientConfirmActive::out_general_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::General, 24);
    w.out_uint16_le(c.general.osMajorType);
    w.out_uint16_le(c.general.osMinorType);
    w.out_uint16_le(c.general.protocolVersion);
    w.out_uint16_le(0);  // pad2octetsA
    w.out_uint16_le(c.general.generalCompressionTypes);
    w.out_uint16_le(c.general.extraFlags);
    w.out_uint16_le(c.general.updateCapabilityFlag);
    w.out_uint16_le(c.general.remoteUnshareFlag);
    w.out_uint16_le(c.general.generalCompressionLevel);
    w.out_uint8(c.general.refreshRectSupport);
    w.out_uint8(c.general.suppressOutputSupport);
    return 1;
}

unsigned ClientConfirmActive::out_bitmap_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::Bitmap, 28);
    w.out_uint16_le(c.bitmap.preferredBitsPerPixel);
    w.out_uint16_le(c.bitmap.receive1BitPerPixel);
    w.out_uint16_le(c.bitmap.receive4BitsPerPixel);
    w.out_uint16_le(c.bitmap.receive8BitsPerPixel);
    w.out_uint16_le(c.bitmap.desktopWidth);
    w.out_uint16_le(c.bitmap.desktopHeight);
    w.out_uint16_le(0);  // pad2octets
    w.out_uint16_le(c.bitmap.desktopResizeFlag);
    w.out_uint16_le(c.bitmap.bitmapCompressionFlag);
    w.out_uint8(c.bitmap.highColorFlags);
    w.out_uint8(c.bitmap.drawingFlags);
    w.out_uint16_le(c.bitmap.multipleRectangleSupport);
    w.out_uint16_le(0);  // pad2octetsB
    return 1;
}

// The length adds up as 4 header + 20 reserved + 12 for six 16-bit fields + 32 for orderSupport +
// 4 for two flag words + 8 + 8 = 88.
unsigned ClientConfirmActive::out_order_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::Order, 88);
    zeros(w, 16 + 4);  // terminalDescriptor, pad4octetsA
    w.out_uint16_le(c.order.desktopSaveXGranularity);
    w.out_uint16_le(c.order.desktopSaveYGranularity);
    w.out_uint16_le(0);  // pad2octetsA
    w.out_uint16_le(c.order.maximumOrderLevel);
    w.out_uint16_le(c.order.numberFonts);
    w.out_uint16_le(c.order.orderFlags);
    // The size comes from the record's array, while the 88 above is fixed; the two agree only
    // while orderSupport is 32 bytes long.
    w.out_copy(c.order.orderSupport, sizeof(c.order.orderSupport));
    w.out_uint16_le(c.order.textFlags);
    w.out_uint16_le(c.order.orderSupportExFlags);
    w.out_uint32_le(0);  // pad4octetsB
    w.out_uint32_le(c.order.desktopSaveSize);
    w.out_uint16_le(0);  // pad2octetsC
    w.out_uint16_le(0);  // pad2octetsD
    w.out_uint16_le(c.order.textANSICodePage);
    w.out_uint16_le(0);  // pad2octetsE
    return 1;
}

unsigned ClientConfirmActive::out_pointer_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::Pointer, 10);
    w.out_uint16_le(c.pointer.colorPointerFlag);
    w.out_uint16_le(c.pointer.colorPointerCacheSize);
    w.out_uint16_le(c.pointer.pointerCacheSize);
    return 1;
}

// 4 header + 4 + 16 for the four keyboard fields + 64 for the file name = 88. The name is sent as
// zeros but its room must stay, because the length includes it.
unsigned ClientConfirmActive::out_input_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::Input, 88);
    w.out_uint16_le(c.input.inputFlags);
    w.out_uint16_le(0);  // pad2octetsA
    w.out_uint32_le(c.input.keyboardLayout);
    w.out_uint32_le(c.input.keyboardType);
    w.out_uint32_le(c.input.keyboardSubType);
    w.out_uint32_le(c.input.keyboardFunctionKey);
    zeros(w, 64);  // imeFileName
    return 1;
}

// Writes one set holding an entry per enabled codec, or nothing at all when both are off.
// Returning 0 then keeps the set count equal to what is in the buffer.
unsigned ClientConfirmActive::out_bitmap_codecs(RdpBuffer& w, const Caps& c) {
    const bool rfx = c.bitmapCodecs.remoteFxEnabled != 0;
    const bool nsc = c.bitmapCodecs.nsCodecEnabled != 0;
    if (!rfx && !nsc) return 0;
    const uint16_t rfxEntry = 16 + 1 + 2 + kRemoteFxPropertiesLength;
    const uint16_t nscEntry = 16 + 1 + 2 + kNsCodecPropertiesLength;
    // The 5 is the 4-byte header plus the codec count byte. An entry is GUID (16), id (1),
    // property length (2) and properties, so 68 bytes for RemoteFX and 22 for NSCodec: 73 with
    // RemoteFX alone, 27 with NSCodec alone, 95 with both.
    header(w, Caps::BitmapCodecs, static_cast<uint16_t>(5 + (rfx ? rfxEntry : 0) + (nsc ? nscEntry : 0)));
    w.out_uint8(static_cast<uint8_t>((rfx ? 1 : 0) + (nsc ? 1 : 0)));
    if (rfx) {
        w.out_copy(kRemoteFxGuid, sizeof(kRemoteFxGuid));
        w.out_uint8(c.bitmapCodecs.remoteFxCodecId);
        // The same length goes out twice: here as the 16-bit property length of the codec entry,
        // then as the container's own 32-bit length field, which counts itself.
        w.out_uint16_le(kRemoteFxPropertiesLength);
        // TS_RFX_CLNT_CAPS_CONTAINER
        w.out_uint32_le(kRemoteFxPropertiesLength);
        w.out_uint32_le(0);   // captureFlags
        // 37 = the 8-byte block that follows plus the 29-byte block after it.
        w.out_uint32_le(37);  // capsLength
        w.out_uint16_le(0xCBC0);
        // This block's length includes its own type and length fields: 2 + 4 + 2 for numCapsets.
        w.out_uint32_le(8);
        w.out_uint16_le(1);  // numCapsets
        w.out_uint16_le(0xCBC1);
        // 2 type + 4 length + 1 codecId + 2 + 2 numIcaps + 2 icapLen = 13, plus two 8-byte entries
        // = 29.
        w.out_uint32_le(29);
        w.out_uint8(1);  // codecId
        w.out_uint16_le(0xCFC0);
        w.out_uint16_le(2);  // numIcaps
        w.out_uint16_le(8);  // icapLen
        // One 8-byte entry per entropy mode, differing only in the last byte. The array must have
        // exactly two elements, or numIcaps and the 29, 37 and 49 byte lengths no longer match the
        // data.
        for (uint8_t entropy : c.bitmapCodecs.remoteFxEntropyBits) {
            w.out_uint16_le(0x0100);
            w.out_uint16_le(64);
            w.out_uint8(0);  // flags
            w.out_uint8(1);  // colConvBits
            w.out_uint8(1);  // transformBits
            w.out_uint8(entropy);
        }
    }
    if (nsc) {
        w.out_copy(kNsCodecGuid, sizeof(kNsCodecGuid));
        w.out_uint8(c.bitmapCodecs.nsCodecId);
        w.out_uint16_le(kNsCodecPropertiesLength);
        w.out_uint8(c.bitmapCodecs.fAllowDynamicFidelity);
        w.out_uint8(c.bitmapCodecs.fAllowSubsampling);
        w.out_uint8(c.bitmapCodecs.colorLossLevel);
    }
    return 1;
}

// Alternative to out_bitmapcache_caps; getObjectData writes at most one of the two.
unsigned ClientConfirmActive::out_bitmapcache2_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::BitmapCacheRev2, 40);
    w.out_uint16_le(c.bitmapCacheRev2.cacheFlags);
    w.out_uint8(0);  // pad2
    w.out_uint8(c.bitmapCacheRev2.numCellCaches);
    // The 40 in the header leaves room for five 32-bit cell entries: 4 + 4 + 20 + 12 = 40. A
    // different array size would need a different length.
    for (uint32_t info : c.bitmapCacheRev2.cellInfo) w.out_uint32_le(info);
    zeros(w, 12);
    return 1;
}

// 4 header + 24 reserved + three pairs of 16-bit values (12) = 40. Entry count comes before cell
// size within each pair.
unsigned ClientConfirmActive::out_bitmapcache_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::BitmapCache, 40);
    zeros(w, 24);
    for (int i = 0; i < 3; ++i) {
        w.out_uint16_le(c.bitmapCache.entries[i]);
        w.out_uint16_le(c.bitmapCache.maximumCellSize[i]);
    }
    return 1;
}

// This writer and those below it are reached through the kOptional table, so they run only for
// sets marked present in the record. Each still has to return 1 for the set it appended.
unsigned ClientConfirmActive::out_control_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::Control, 12);
    w.out_uint16_le(c.control.controlFlags);
    w.out_uint16_le(c.control.remoteDetachFlag);
    w.out_uint16_le(c.control.controlInterest);
    w.out_uint16_le(c.control.detachInterest);
    return 1;
}

unsigned ClientConfirmActive::out_activation_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::WindowActivation, 12);
    w.out_uint16_le(c.windowActivation.helpKeyFlag);
    w.out_uint16_le(c.windowActivation.helpKeyIndexFlag);
    w.out_uint16_le(c.windowActivation.helpExtendedKeyFlag);
    w.out_uint16_le(c.windowActivation.windowManagerKeyFlag);
    return 1;
}

unsigned ClientConfirmActive::out_share_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::Share, 8);
    w.out_uint16_le(c.share.nodeId);
    w.out_uint16_le(0);  // pad2octets
    return 1;
}

unsigned ClientConfirmActive::out_color_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::ColorTableCache, 8);
    w.out_uint16_le(c.colorTable.colorTableCacheSize);
    w.out_uint16_le(0);  // pad2octets
    return 1;
}

unsigned ClientConfirmActive::out_sound_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::Sound, 8);
    w.out_uint16_le(c.sound.soundFlags);
    w.out_uint16_le(0);  // pad2octetsA
    return 1;
}

unsigned ClientConfirmActive::out_font_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::Font, 8);
    w.out_uint16_le(c.font.fontSupportFlags);
    w.out_uint16_le(0);  // pad2octets
    return 1;
}

unsigned ClientConfirmActive::out_brush_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::Brush, 8);
    w.out_uint32_le(c.brush.brushSupportLevel);
    return 1;
}

// Ten cache pairs take 40 bytes, so 4 + 40 + 4 + 2 + 2 = 52.
unsigned ClientConfirmActive::out_glyphcache_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::GlyphCache, 52);
    for (int i = 0; i < 10; ++i) {
        w.out_uint16_le(c.glyphCache.cacheEntries[i]);
        w.out_uint16_le(c.glyphCache.cacheMaximumCellSize[i]);
    }
    w.out_uint32_le(c.glyphCache.fragCache);
    w.out_uint16_le(c.glyphCache.glyphSupportLevel);
    w.out_uint16_le(0);  // pad2octets
    return 1;
}

unsigned ClientConfirmActive::out_offscreen_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::OffscreenCache, 12);
    w.out_uint32_le(c.offscreen.offscreenSupportLevel);
    w.out_uint16_le(c.offscreen.offscreenCacheSize);
    w.out_uint16_le(c.offscreen.offscreenCacheEntries);
    return 1;
}

unsigned ClientConfirmActive::out_vchannel_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::VirtualChannel, 8);
    w.out_uint32_le(c.virtualChannel.flags);
    return 1;
}

unsigned ClientConfirmActive::out_ninegrid_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::DrawNineGrid, 12);
    w.out_uint32_le(c.drawNineGrid.drawNineGridSupportLevel);
    w.out_uint16_le(c.drawNineGrid.drawNineGridCacheSize);
    w.out_uint16_le(c.drawNineGrid.drawNineGridCacheEntries);
    return 1;
}

// The record's presence mark decides only whether this set is sent; its content is zero either
// way, so no support is announced. The rail, window list and desktop composition writers work the
// same way.
unsigned ClientConfirmActive::out_gdiplus_caps(RdpBuffer& w, const Caps&) {
    header(w, Caps::DrawGdiPlus, 40);
    zeros(w, 36);
    return 1;
}

unsigned ClientConfirmActive::out_rail_caps(RdpBuffer& w, const Caps&) {
    header(w, Caps::Rail, 8);
    w.out_uint32_le(0);  // RailSupportLevel: none
    return 1;
}

unsigned ClientConfirmActive::out_window_caps(RdpBuffer& w, const Caps&) {
    header(w, Caps::WindowList, 11);
    zeros(w, 7);
    return 1;
}

unsigned ClientConfirmActive::out_compdesk_caps(RdpBuffer& w, const Caps&) {
    header(w, Caps::DesktopComposition, 6);
    w.out_uint16_le(0);  // CompDeskSupportLevel: off
    return 1;
}

unsigned ClientConfirmActive::out_multifrag_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::MultifragmentUpdate, 8);
    w.out_uint32_le(c.multifragmentUpdate.maxRequestSize);
    return 1;
}

unsigned ClientConfirmActive::out_largepointer_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::LargePointer, 6);
    w.out_uint16_le(c.largePointer.largePointerSupportFlags);
    return 1;
}

unsigned ClientConfirmActive::out_surfacecmds_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::SurfaceCommands, 12);
    w.out_uint32_le(c.surfaceCommands.cmdFlags);
    w.out_uint32_le(0);  // reserved
    return 1;
}

unsigned ClientConfirmActive::out_frameacknowledge_caps(RdpBuffer& w, const Caps& c) {
    header(w, Caps::FrameAcknowledge, 8);
    w.out_uint32_le(c.frameAcknowledge.maxUnacknowledgedFrameCount);
    return 1;
}

// Fails before touching info when there is no capability record. On later failures the buffer may
// hold a partial body, which must not be sent.
bool ClientConfirmActive::getObjectData(SerializationInfo& info) {
    if (!m_capabilities) return false;
    const Caps& c = *m_capabilities;
    info.headerFlags = SerializationInfo::HeaderTpkt | SerializationInfo::HeaderMcs | SerializationInfo::HeaderSecurity |
                       SerializationInfo::HeaderShareControl;
    info.mcsType = SerializationInfo::McsSendDataRequest;
    info.securityFlags = 0x0038;
    info.pduType = 3;  // PDUTYPE_CONFIRMACTIVEPDU
    info.pduSource = m_pduSource;
    // Header room has to be reserved before the first body byte, since the headers announced above
    // are placed in front of the body.
    if (!info.Reserve(kShareDataHeaderRoom)) return false;

    RdpBuffer& w = info.cursor;
    w.out_uint32_le(m_shareId);
    // The cast keeps the low 16 bits: a share id of 0x000103EA gives originatorId 0x03EA.
    w.out_uint16_le(static_cast<uint16_t>(m_shareId));  // originatorId: the server's channel
    // Length of the source descriptor copied below: five letters and the terminating null.
    w.out_uint16_le(6);
    unsigned char* const combinedLength = w.out_ptr();
    w.out_uint16_le(0);  // lengthCombinedCapabilities, filled in below
    w.out_copy("MSTSC", 6);
    // The combined length is measured from here, so it includes the count and pad fields (4 bytes)
    // as well as the sets, but not the descriptor.
    unsigned char* const capsStart = w.out_ptr();
    w.out_uint16_le(0);  // numberCapabilities, filled in below
    w.out_uint16_le(0);  // pad2Octets
    if (!w.ok()) return false;

    typedef unsigned (*Writer)(RdpBuffer&, const Caps&);
    unsigned count = out_general_caps(w, c);
    count += out_bitmap_caps(w, c);
    count += out_order_caps(w, c);
    count += out_pointer_caps(w, c);
    count += out_input_caps(w, c);
    count += out_bitmap_codecs(w, c);
    // If revision 2 is wanted but not present in the record, control falls through to the revision
    // 1 test; with neither present, no bitmap cache set is sent.
    if (m_useBitmapCacheRev2 && c.isPresent(Caps::BitmapCacheRev2)) {
        count += out_bitmapcache2_caps(w, c);
    } else if (c.isPresent(Caps::BitmapCache)) {
        count += out_bitmapcache_caps(w, c);
    }
    static const struct {
        unsigned type;
        Writer write;
    } kOptional[] = {
        {Caps::Control, out_control_caps},
        {Caps::WindowActivation, out_activation_caps},
        {Caps::Share, out_share_caps},
        {Caps::ColorTableCache, out_color_caps},
        {Caps::Sound, out_sound_caps},
        {Caps::Font, out_font_caps},
        {Caps::Brush, out_brush_caps},
        {Caps::GlyphCache, out_glyphcache_caps},
        {Caps::OffscreenCache, out_offscreen_caps},
        {Caps::VirtualChannel, out_vchannel_caps},
        {Caps::DrawNineGrid, out_ninegrid_caps},
        {Caps::DrawGdiPlus, out_gdiplus_caps},
        {Caps::Rail, out_rail_caps},
        {Caps::WindowList, out_window_caps},
        {Caps::DesktopComposition, out_compdesk_caps},
        {Caps::MultifragmentUpdate, out_multifrag_caps},
        {Caps::LargePointer, out_largepointer_caps},
        {Caps::SurfaceCommands, out_surfacecmds_caps},
        {Caps::FrameAcknowledge, out_frameacknowledge_caps},
    };
    // Table order is wire order. A new optional set needs a row here as well as a writer,
    // otherwise it is silently left out.
    for (const auto& set : kOptional) {
        if (c.isPresent(set.type)) count += set.write(w, c);
    }
    // The writers do not report buffer overflow themselves, so this one check covers them all and
    // must come before the lengths are trusted.
    if (!w.ok()) return false;

    // With only the five unconditional sets this is 4 + 24 + 28 + 88 + 10 + 88 = 242, and the
    // count is 5. The field is 16 bits wide, so a larger total is refused rather than truncated.
    const size_t combined = static_cast<size_t>(w.p - capsStart);
    if (combined > 0xFFFF) return false;
    // Separate two-byte buffers overwrite the placeholders, leaving w's cursor at the end of the
    // body.
    RdpBuffer patch(combinedLength, 2);
    patch.out_uint16_le(static_cast<uint16_t>(combined));
    RdpBuffer countPatch(capsStart, 2);
    countPatch.out_uint16_le(static_cast<uint16_t>(count));
    return true;
}

}  // namespace RdpPacket
}  // namespace RDP
