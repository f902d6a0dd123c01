/*
 * Works in two stages with a plain record between them. ReadServerCapabilities cuts the block into
 * one bounded reader per set and hands it to readSet, which picks the parser for the type; the
 * parser translates wire bits into this client's own flags and returns an Outcome that steers the
 * loop. Parsers check the reader before they store, so a truncated set adds nothing to the record.
 * ApplyServerCapabilities then copies the record to the session and the connection, using the has
 * flags and zero checks to leave unannounced values alone.
 */
#include "Session/Capabilities/ServerCapabilities.h"

#include "PAL/RdpTrace.h"
#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Capabilities/ServerCapabilityFlag.h"

namespace RDP {

namespace {

typedef ClientCapabilities Set;  // the set type numbers

// Taken and Ignored both let the loop go on and are counted in setsRead. Stop ends the loop and
// marks the record incomplete; it covers both a body that is too short and a value that is
// refused.
enum Outcome { Taken, Ignored, Stop };

// One translation from a wire bit to one of this client's flag bits; it has nothing to do with
// images.
struct BitMap {
    uint32_t from;
    uint32_t to;
};

// Collects the target of every table entry whose wire bit is set; bits without an entry are
// dropped. With kExtra, 0x041D gives 0x1 + 0x2 + 0x8 + 0x10 + 0x20 = 0x3B.
uint32_t mapBits(uint32_t value, const BitMap* table, size_t n) {
    uint32_t out = 0;
    for (size_t i = 0; i < n; ++i) {
        if (value & table[i].from) out |= table[i].to;
    }
    return out;
}

// Takes the table by reference so that its length is deduced and cannot drift from the table when
// entries are added.
template <size_t N>
uint32_t mapBits(uint32_t value, const BitMap (&table)[N]) {
    return mapBits(value, table, N);
}

// Reads all fields first and checks the reader once after the last one. Both the length check and
// the value check come before the first write to r, so a set that is stopped or ignored leaves no
// flags behind.
Outcome readGeneral(RdpReader& b, ServerCapabilityRecord& r) {
    b.in_skip(4);  // osMajorType, osMinorType
    const uint16_t protocolVersion = b.in_uint16_le();
    b.in_skip(2);
    const uint16_t compressionTypes = b.in_uint16_le();
    const uint16_t extraFlags = b.in_uint16_le();
    const uint16_t updateCapability = b.in_uint16_le();
    const uint16_t remoteUnshare = b.in_uint16_le();
    const uint16_t compressionLevel = b.in_uint16_le();
    const uint8_t refreshRect = b.in_uint8();
    const uint8_t suppressOutput = b.in_uint8();
    if (!b.ok()) return Stop;
    if (protocolVersion != 0x0200 || compressionTypes || updateCapability || remoteUnshare || compressionLevel) {
        RdpTrace::print(2, "General capability set: unexpected protocolVersion 0x%04X or compression values; set ignored\n",
                        protocolVersion);
        return Ignored;
    }
    static const BitMap kExtra[] = {
        {0x0001, ServerCapFastPathOutput}, {0x0400, ServerCapNoBitmapCompressionHeader},
        {0x0002, ServerCapShadowCompression}, {0x0004, ServerCapLongCredentials},
        {0x0008, ServerCapAutoReconnect}, {0x0010, ServerCapSaltedChecksum},
    };
    r.flags |= mapBits(extraFlags, kExtra);
    // Any nonzero byte counts as support here, and likewise for suppressOutput.
    if (refreshRect) r.flags |= ServerCapRefreshRect;
    if (suppressOutput) r.flags |= ServerCapSuppressOutput;
    return Taken;
}

// The order of the writes matters: depth, desktop size and the resize flag are stored before the
// compression check. A set refused for its compression flag therefore still supplies those, but
// not its drawing flags.
Outcome readBitmap(RdpReader& b, ServerCapabilityRecord& r) {
    const uint16_t bpp = b.in_uint16_le();
    b.in_skip(6);
    const uint16_t width = b.in_uint16_le();
    const uint16_t height = b.in_uint16_le();
    b.in_skip(2);
    b.in_uint16_le();  // desktopResizeFlag: resizing is assumed whatever it says
    const uint16_t compression = b.in_uint16_le();
    b.in_uint8();  // highColorFlags
    const uint8_t drawingFlags = b.in_uint8();
    if (!b.ok()) return Stop;
    // A zero depth is left out of the record, where 0 means not announced, so the session keeps
    // the colour depth it has.
    if (bpp) r.preferredBitsPerPixel = bpp;
    r.hasDesktopSize = true;
    r.desktopWidth = width;
    r.desktopHeight = height;
    r.flags |= ServerCapDesktopResize;
    // This Stop comes with a reader that has not failed, so the caller does not add its message
    // about a short set.
    if (compression != 1) {
        RdpTrace::print(2, "Bitmap capability set: bitmapCompressionFlag %u; remaining sets ignored\n", compression);
        return Stop;
    }
    static const BitMap kDrawing[] = {
        {0x02, ServerCapDynamicColorFidelity}, {0x04, ServerCapColorSubsampling}, {0x08, ServerCapSkipAlpha}};
    r.flags |= mapBits(drawingFlags, kDrawing);
    return Taken;
}

Outcome readOrder(RdpReader& b, ServerCapabilityRecord& r) {
    b.in_skip(16 + 4);  // terminalDescriptor, pad4octetsA
    const uint16_t xGranularity = b.in_uint16_le();
    const uint16_t yGranularity = b.in_uint16_le();
    b.in_skip(2 + 2 + 2);  // pad, maximumOrderLevel, numberFonts
    const uint16_t orderFlags = b.in_uint16_le();
    b.in_skip(32 + 2);  // orderSupport, textFlags
    const uint16_t supportEx = b.in_uint16_le();
    b.in_skip(4);
    const uint32_t saveSize = b.in_uint32_le();
    if (!b.ok()) return Stop;
    r.hasOrder = true;
    r.desktopSaveXGranularity = xGranularity;
    r.desktopSaveYGranularity = yGranularity;
    r.desktopSaveSize = saveSize;
    if (orderFlags & 0x20) r.flags |= ServerCapColorIndex;
    if (orderFlags & 0x40) r.flags |= ServerCapSolidPatternBrushOnly;
    // The extended flags count only when 0x80 is set. For example, orderFlags 0x00AA with
    // supportEx 0x0006 gives ServerCapColorIndex, ServerCapCacheBitmapRev3 and
    // ServerCapExFrameMarker; with orderFlags 0x002A only ServerCapColorIndex is left.
    if (orderFlags & 0x80) {
        if (supportEx & 0x0002) r.flags |= ServerCapCacheBitmapRev3;
        if (supportEx & 0x0004) r.extraFlags |= ServerCapExFrameMarker;
    }
    return Taken;
}

Outcome readPointer(RdpReader& b, ServerCapabilityRecord& r) {
    const uint16_t colorPointer = b.in_uint16_le();
    const uint16_t colorCache = b.in_uint16_le();
    if (!b.ok()) return Stop;
    r.hasPointer = true;
    if (colorPointer == 1) r.flags |= ServerCapColorPointer;
    r.colorPointerCacheSize = colorCache;
    // The second size is optional, so its presence is tested before reading; an unconditional read
    // would turn a shorter set into a failure. A set length of 8 leaves a 4-byte body and ends
    // here, while a length of 10 supplies this field too.
    if (b.has(2)) {
        r.hasPointerCacheSize = true;
        r.pointerCacheSize = b.in_uint16_le();
    }
    return Taken;
}

// Only validates: nothing from this set goes into the record, which is why it is not passed in.
Outcome readShare(RdpReader& b) {
    const uint16_t nodeId = b.in_uint16_le();
    if (!b.ok()) return Stop;
    if (nodeId != 0 && nodeId != 0x03EA) {
        RdpTrace::print(2, "Share capability set: nodeId %u; set ignored\n", nodeId);
        return Ignored;
    }
    return Taken;
}

Outcome readInput(RdpReader& b, ServerCapabilityRecord& r) {
    const uint16_t inputFlags = b.in_uint16_le();
    if (!b.ok()) return Stop;
    // Wire positions and internal positions differ, so the word cannot be copied directly. For
    // example, inputFlags 0x0035 becomes 0x1000 + 0x4000 + 0x2000 + 0x10000 = 0x17000.
    static const BitMap kInput[] = {
        {0x0001, ServerCapScancodes},     {0x0004, ServerCapExtendedMouse},   {0x0008, ServerCapFastPathInput},
        {0x0010, ServerCapUnicodeKeyboard}, {0x0020, ServerCapFastPathInput2}, {0x0100, ServerCapHorizontalWheel},
    };
    r.flags |= mapBits(inputFlags, kInput);
    return Taken;
}

Outcome readBitmapCodecs(RdpReader& b, ServerCapabilityRecord& r) {
    const uint8_t count = b.in_uint8();
    // Gathered in a local and merged only after the whole list has been read, so a malformed list
    // contributes no codecs, not even those found before the break.
    uint32_t codecs = 0;
    // The reader is tested on each turn, so a count larger than the data ends the loop at the
    // first failed entry.
    for (unsigned i = 0; i < count && b.ok(); ++i) {
        const uint32_t guidWord = b.in_uint32_le();
        b.in_skip(12 + 1);  // rest of the GUID, codecID
        // An entry takes 16 + 1 + 2 = 19 bytes plus its properties. Skipping by this length keeps
        // the next entry aligned, whether or not the codec is known.
        const uint16_t propertiesLength = b.in_uint16_le();
        b.in_skip(propertiesLength);
        // Only the first four GUID bytes, read as a little-endian number, identify the codec;
        // unknown ones are passed over.
        switch (guidWord) {
            case 0xCA8D1BB9: codecs |= BitmapCodecs::NSCodec; break;
            case 0x76772F12: codecs |= BitmapCodecs::RemoteFX; break;
            case 0x2744CCD4: codecs |= BitmapCodecs::ImageRemoteFX; break;
            default: break;
        }
    }
    if (!b.ok()) return Stop;
    r.codecs |= codecs;
    return Taken;
}

// Chooses the parser by set type. An unlisted type needs no skipping, because its bytes sit in
// their own reader and the outer cursor is already past them. A new case should keep the pattern
// of reading, checking ok() and only then storing.
Outcome readSet(uint16_t type, RdpReader& b, ServerCapabilityRecord& r) {
    switch (type) {
        case Set::General: return readGeneral(b, r);
        case Set::Bitmap: return readBitmap(b, r);
        case Set::Order: return readOrder(b, r);
        case Set::Pointer: return readPointer(b, r);
        case Set::Share: return readShare(b);
        case Set::Input: return readInput(b, r);
        case Set::BitmapCacheHostSupport: {
            const uint8_t version = b.in_uint8();
            if (!b.ok()) return Stop;
            r.hasBitmapCacheVersion = true;
            r.bitmapCacheVersion = version;
            return Taken;
        }
        case Set::DrawGdiPlus: {
            const uint32_t level = b.in_uint32_le();
            b.in_skip(4);
            const uint32_t cacheLevel = b.in_uint32_le();
            if (!b.ok()) return Stop;
            // The two levels are judged independently: the cache flag can be set without the
            // drawing flag.
            if (level == 1) r.extraFlags |= ServerCapExDrawGdiPlus;
            if (cacheLevel == 1) r.extraFlags |= ServerCapExDrawGdiPlusCache;
            return Taken;
        }
        case Set::Rail: {
            const uint32_t level = b.in_uint32_le();
            if (!b.ok()) return Stop;
            if (level & 0x1) r.extraFlags |= ServerCapExRail;
            if (level & 0x2) r.extraFlags |= ServerCapExRailDockedLangBar;
            return Taken;
        }
        case Set::WindowList: {
            const uint32_t level = b.in_uint32_le();
            if (!b.ok()) return Stop;
            if (level & 0x1) r.extraFlags |= ServerCapExWindowList;
            if (level & 0x2) r.extraFlags |= ServerCapExWindowListEx;
            return Taken;
        }
        case Set::DesktopComposition: {
            const uint16_t level = b.in_uint16_le();
            if (!b.ok()) return Stop;
            if (level & 0x1) r.extraFlags |= ServerCapExDesktopComposition;
            return Taken;
        }
        case Set::MultifragmentUpdate: {
            const uint32_t size = b.in_uint32_le();
            if (!b.ok()) return Stop;
            // The flag tells an announced size of 0 from a set that never came.
            r.hasMaxRequestSize = true;
            r.maxRequestSize = size;
            return Taken;
        }
        case Set::LargePointer: {
            const uint16_t flags = b.in_uint16_le();
            if (!b.ok()) return Stop;
            if (flags == 1) r.flags |= ServerCapLargePointer;
            return Taken;
        }
        case Set::SurfaceCommands: {
            const uint32_t cmdFlags = b.in_uint32_le();
            if (!b.ok()) return Stop;
            static const BitMap kSurface[] = {
                {0x02, ServerCapExSurfaceBits}, {0x10, ServerCapExSurfaceFrameMarker}, {0x40, ServerCapExStreamSurfaceBits}};
            r.extraFlags |= mapBits(cmdFlags, kSurface);
            return Taken;
        }
        case Set::BitmapCodecs: return readBitmapCodecs(b, r);
        case Set::FrameAcknowledge: {
            const uint32_t count = b.in_uint32_le();
            if (!b.ok()) return Stop;
            // Receiving the set is what turns the feature flag on; a count of 0 is still recorded
            // as announced.
            r.hasFrameAcknowledge = true;
            r.maxUnacknowledgedFrameCount = count;
            r.extraFlags |= ServerCapExFrameAcknowledge;
            return Taken;
        }
        default: return Ignored;
    }
}

}  // namespace

// Parsing starts from the record as passed in and adds to it, so the caller should supply a fresh
// one. A count of 0 reads no set and returns true.
bool ReadServerCapabilities(unsigned short count, RdpReader& sets, unsigned length, ServerCapabilityRecord& out) {
    RdpReader all;
    const size_t available = sets.remaining();
    // Clamps the block to what the buffer holds: a length of 500 with 300 bytes remaining gives a
    // 300-byte reader. Taking the block in one step also puts the caller's cursor behind it, even
    // if the loop below stops early.
    sets.in_sub(all, length < available ? length : available);
    for (unsigned i = 0; i < count; ++i) {
        const uint16_t type = all.in_uint16_le();
        const uint16_t setLength = all.in_uint16_le();
        RdpReader body;
        // setLength includes the 4-byte type and length header, so a length of 8 leaves a 4-byte
        // body. The check for less than 4 must come before the subtraction, which would otherwise
        // wrap to a huge unsigned value. The ok() check catches a count that promises more sets
        // than the data holds.
        if (!all.ok() || setLength < 4 || !all.in_sub(body, setLength - 4u)) {
            RdpTrace::print(1, "Capability set %u of %u (type %u, length %u) runs past the data; remaining sets ignored\n",
                            i + 1, count, type, setLength);
            out.complete = false;
            return false;
        }
        // Only the set's own bytes may be read: a short set fails here instead of reading the next one.
        const Outcome outcome = readSet(type, body, out);
        if (outcome == Stop) {
            // Separates a body that ran out of bytes from a value the parser refused, which has
            // already been traced there.
            if (body.failed) {
                RdpTrace::print(1, "Capability set type %u is too short (%u bytes); remaining sets ignored\n", type, setLength);
            }
            out.complete = false;
            return false;
        }
        // The set that causes a stop is not counted: if the third one stops the reading, setsRead
        // is 2.
        ++out.setsRead;
    }
    return true;
}

// Passes on only what the record contains and clears nothing itself, so flags already in the
// session are not removed here. Without a session it returns at once, and the desktop size is not
// set either.
void ApplyServerCapabilities(const ServerCapabilityRecord& r, CRdpConnecter& connecter) {
    CRdpSessionSettings* session = connecter.getRdpSessionSettings();
    if (!session) return;
    // Walks one bit through all 32 positions and ends when the shift pushes it out and leaves 0.
    // Each setter receives a single flag per call, so flags of 0x3 make two calls. The three masks
    // share the loop but are separate numberings.
    for (uint32_t bit = 1; bit; bit <<= 1) {
        if (r.flags & bit) session->setServerCapability(static_cast<ServerCapabilityFlag>(bit));
        if (r.extraFlags & bit) session->setServerCapabilityEx(static_cast<ServerCapabilityExtraFlag>(bit));
        if (r.codecs & bit) session->setServerSupportedCodec(static_cast<BitmapCodecs::xcode_enum>(bit));
    }
    if (r.preferredBitsPerPixel) session->colorDepth = r.preferredBitsPerPixel;
    if (r.hasDesktopSize) connecter.setDesktopSize(r.desktopWidth, r.desktopHeight);
    // Without this guard, the record's zero defaults would overwrite the session's desktop save
    // values when no Order set was read.
    if (r.hasOrder) {
        session->setDesktopSaveXGranularity(r.desktopSaveXGranularity);
        session->setDesktopSaveYGranularity(r.desktopSaveYGranularity);
        session->setDesktopSaveSize(r.desktopSaveSize);
    }
    if (r.hasBitmapCacheVersion) session->setBitmapCacheVersion(r.bitmapCacheVersion);
    // The server's MaxRequestSize sizes nothing here: the client announces and enforces its own.
    if (r.hasFrameAcknowledge) session->maxUnacknowledgedFrameCount = r.maxUnacknowledgedFrameCount;
}

}  // namespace RDP
