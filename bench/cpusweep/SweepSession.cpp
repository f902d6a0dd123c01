/*
 * Brings a client connection to its active state over a transport that takes every write, then
 * feeds it server PDUs built here byte by byte. The constructor applies the client's settings,
 * enters the session phase and pushes a Demand Active through Share. After that, FastPath takes
 * updates wrapped by FastPathUpdate, and Share takes share control PDUs. Both look at the
 * connection's error info, so an error left there by one input fails the later ones too.
 * CountItems measures what an item charges, sizes an update from it and hands that to Count as a
 * row.
 */
#include "SweepSession.h"

#include <algorithm>
#include <cstring>

#include "Graphics/CRdpGraphics.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/Settings/CRdpSessionSettings.h"

namespace sweep {

namespace {

constexpr uint32_t kShareId = 0x000103EA;
constexpr size_t kFragment = 16383;

// The set's length field covers its own type and length, hence the 4: the Order set's 84 bytes are
// announced as 88. Counting here keeps the number of sets in the Demand Active in step with what
// was appended.
void Set(Bytes& sets, unsigned& count, uint16_t type, const Bytes& body) {
    Put16(sets, type);
    Put16(sets, unsigned(body.size() + 4));
    Append(sets, body);
    ++count;
}

}  // namespace

Bytes FastPathUpdate(uint8_t code, const Bytes& data, int compressionFlags) {
    if (data.size() > kFragment && compressionFlags < 0) {
        // First, next and last fragments of 16,383 bytes at most, as servers cut them.
        Bytes u;
        for (size_t at = 0; at < data.size(); at += kFragment) {
            const size_t n = std::min(kFragment, data.size() - at);
            // 2 marks the first fragment, 3 a middle one, 1 the last. 40,000 bytes go as 16,383
            // (2), 16,383 (3) and 7,234 (1). The first can't also be the last, since only data
            // above kFragment gets here.
            const unsigned fragmentation = at == 0 ? 2 : at + n == data.size() ? 1 : 3;
            Put8(u, (code & 0x0F) | (fragmentation << 4));
            Put16(u, unsigned(n));
            u.insert(u.end(), data.begin() + at, data.begin() + at + n);
        }
        return u;
    }
    // Compressed data takes this path whatever its size, so it must fit the 16-bit size field.
    // Flags of 0 still write the flags byte; only a negative value leaves it out.
    Bytes u;
    Put8(u, (code & 0x0F) | (compressionFlags >= 0 ? 0x80 : 0));
    if (compressionFlags >= 0) Put8(u, unsigned(compressionFlags));
    Put16(u, unsigned(data.size()));
    Append(u, data);
    return u;
}

Bytes ShareControl(uint16_t pduType, const Bytes& body) {
    Bytes pdu;
    Put16(pdu, unsigned(body.size() + 6));
    Put16(pdu, pduType | 0x10);
    Put16(pdu, 0x03EA);
    Append(pdu, body);
    return pdu;
}

Bytes ShareData(uint8_t pduType2, const Bytes& body) {
    Bytes data;
    Put32(data, kShareId);
    Put8(data, 0);  // pad1
    Put8(data, 1);  // streamId: low
    // Counts the body and the four bytes from pduType2 to compressedLength, but not the share id,
    // pad and stream id before them. A 4-byte body gives 8 here and 22 as ShareControl's total
    // length.
    Put16(data, unsigned(body.size() + 4));
    Put8(data, pduType2);
    Put8(data, 0);   // compressedType
    Put16(data, 0);  // compressedLength
    Append(data, body);
    return ShareControl(7, data);
}

Bytes DemandActive(bool frameAcknowledge) {
    Bytes sets;
    unsigned count = 0;
    {  // General: version 2.0, fast-path output, long credentials, no compression fields
        Bytes b;
        Put16(b, 1), Put16(b, 3), Put16(b, 0x0200), Put16(b, 0), Put16(b, 0);
        Put16(b, 0x0001 | 0x0004 | 0x0400);
        Put16(b, 0), Put16(b, 0), Put16(b, 0);
        Put8(b, 1), Put8(b, 1);
        Set(sets, count, 1, b);
    }
    {  // Bitmap: 32 bpp at 1920 x 1080, compression
        Bytes b;
        Put16(b, 32), Put16(b, 1), Put16(b, 1), Put16(b, 1);
        Put16(b, kDesktopW), Put16(b, kDesktopH);
        Put16(b, 0), Put16(b, 1), Put16(b, 1);
        Put8(b, 0), Put8(b, 0x08);
        Put16(b, 1), Put16(b, 0);
        Set(sets, count, 2, b);
    }
    {  // Order: every order kind, extra flags with Cache Bitmap rev. 3 and frame markers
        Bytes b(16, 0);
        Put32(b, 0);
        Put16(b, 1), Put16(b, 20), Put16(b, 0), Put16(b, 1), Put16(b, 0);
        Put16(b, 0x0002 | 0x0008 | 0x0020 | 0x0080);
        for (int i = 0; i < 32; ++i) Put8(b, 1);
        Put16(b, 0x06A1), Put16(b, 0x0006), Put32(b, 0), Put32(b, 1000000);
        Put16(b, 0), Put16(b, 0), Put16(b, 0), Put16(b, 0);
        Set(sets, count, 3, b);
    }
    {  // Pointer: colour pointers, 25 + 25 slots
        Bytes b;
        Put16(b, 1), Put16(b, 25), Put16(b, 25);
        Set(sets, count, 8, b);
    }
    {  // Input
        Bytes b;
        Put16(b, 0x0001 | 0x0004 | 0x0008 | 0x0010 | 0x0020), Put16(b, 0);
        Put32(b, 0x409), Put32(b, 4), Put32(b, 0), Put32(b, 12);
        b.resize(b.size() + 64, 0);
        Set(sets, count, 13, b);
    }
    {  // Multifragment update: as large as the client may take
        Bytes b;
        Put32(b, 0x3F0000);
        Set(sets, count, 26, b);
    }
    {  // Large pointer: 96 x 96
        Bytes b;
        Put16(b, 1);
        Set(sets, count, 27, b);
    }
    {  // Surface commands: set and stream surface bits, frame markers
        Bytes b;
        Put32(b, 0x02 | 0x10 | 0x40), Put32(b, 0);
        Set(sets, count, 28, b);
    }
    {  // Bitmap codecs: NSCodec and RemoteFX
        Bytes b;
        Put8(b, 2);
        const uint8_t nsc[16] = {0xB9, 0x1B, 0x8D, 0xCA, 0x0F, 0x00, 0x4F, 0x15,
                                 0x58, 0x9F, 0xAE, 0x2D, 0x1A, 0x87, 0xE2, 0xD6};
        const uint8_t rfx[16] = {0x12, 0x2F, 0x77, 0x76, 0x72, 0xBD, 0x63, 0x44,
                                 0xAF, 0xB3, 0xB7, 0x3C, 0x9C, 0x6F, 0x78, 0x86};
        // Each codec is its GUID, an id and an empty property block. Surface commands then name
        // the codec by that id: 1 for NSCodec, 3 for RemoteFX.
        b.insert(b.end(), nsc, nsc + 16), Put8(b, 1), Put16(b, 0);
        b.insert(b.end(), rfx, rfx + 16), Put8(b, 3), Put16(b, 0);
        Set(sets, count, 29, b);
    }
    if (frameAcknowledge) {  // Frame Acknowledge: every frame end is answered
        Bytes b;
        Put32(b, 2);  // maxUnacknowledgedFrameCount
        Set(sets, count, 30, b);
    }
    Bytes body;
    Put32(body, kShareId);
    Put16(body, 4);
    // The 4 is for the set count and its padding, which this length includes.
    Put16(body, unsigned(sets.size() + 4));
    body.insert(body.end(), {'R', 'D', 'P', 0});
    Put16(body, count), Put16(body, 0);
    Append(body, sets);
    Put32(body, 0);  // sessionId
    return ShareControl(1, body);
}

Session::Session(bool frameAcknowledge) {
    connecter.setErrorInfo(0);
    RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    advanced.setCompression(1);
    advanced.setColorDepth(32);
    advanced.setDesktopWidth(kDesktopW);
    advanced.setDesktopHeight(kDesktopH);
    advanced.setSupportedBitmapCodecs(RDP::BitmapCodecs::NSCodec | RDP::BitmapCodecs::RemoteFX);
    connecter.getIOChannel()->setChannelId(1003);
    connecter.getRdpSessionSettings()->setUserChannelId(1007);
    connecter.setShareId(kShareId);
    connecter.setUserGraphics(&surface);
    connecter.InitClientCapabilities();
    connecter.EnterPhase(RDP::CRdpConnecter::Phase::Session);
    // Comes after the settings, ids, surface and phase are in place, because the Demand Active is
    // handled inside this call. An invalid surface skips it and leaves the session inactive.
    active = surface.isValid() && Share(DemandActive(frameAcknowledge));
    connecter.setStatus(RDP::CRdpConnecter::Status::Active);
    connecter.setInitialized(1);
    active = active && fine();
}

bool Session::FastPath(const Bytes& updates) {
    RdpReader in(updates.data(), updates.size());
    // Read beforehand so that only failures from this PDU count against it, not those of earlier
    // ones.
    const unsigned failed = connecter.getFailedUpdateCount();
    return connecter.getIOChannel()->ProcessFastPathDataPdu(in) != 0 && fine() &&
           connecter.getFailedUpdateCount() == failed;
}

bool Session::Share(const Bytes& pdus) {
    // RdpBuffer gets a writable copy, so the caller's bytes stay unchanged.
    Bytes copy = pdus;
    RdpBuffer in(copy.data(), copy.size());
    return connecter.getIOChannel()->OnData(&in, unsigned(copy.size())) != 0 && fine();
}

double Session::Charged() const {
    const RDP::CRdpGraphics* graphics = connecter.getGraphics();
    return graphics ? double(graphics->getDrawingBudget().getWork()) : 0;
}

// Returns a hash, so the caller compares two results to see a change; 0 means the pixels couldn't
// be copied. The step of 4093 is one more than a multiple of four, so with four-byte pixels the
// samples move through all the channels. A change that touches no sampled byte goes unseen.
uint64_t Session::Sample() const {
    Bytes bytes;
    uint32_t w = 0, h = 0;
    if (!surface.CopyPixels(bytes, w, h)) return 0;
    uint64_t hash = 1469598103934665603ull;
    for (size_t i = 0; i < bytes.size(); i += 4093) hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash;
}

void CountItems(Session& session, const std::string& name, const Bytes& setup,
                const std::function<Bytes(unsigned)>& items, double targetUnits, unsigned mostItems) {
    unsigned n = 1;
    // If this update is refused, n stays 1 and the row is still counted. Otherwise, a target of
    // 1,000,000 units at 3,000 an item gives 333 items, held between 1 and mostItems. An item that
    // charges nothing gives mostItems.
    if (setup.empty() ? session.FastPath(items(1)) : session.FastPath(setup)) {
        const double one = session.Charged();
        n = one > 0 ? unsigned(std::min<double>(mostItems, std::max(1.0, targetUnits / one))) : mostItems;
    }
    const Bytes pdu = items(n);
    Session* s = &session;
    Row r;
    r.name = name;
    r.note = std::to_string(n) + " items";
    r.received = FastPathWire(pdu);
    // The setup or probe has already run on this session, so Count needs no warm run.
    r.warm = false;
    r.run = [s, pdu] { return s->active && s->FastPath(pdu); };
    r.charged = [s] { return s->Charged(); };
    Count(r);
}

}  // namespace sweep
