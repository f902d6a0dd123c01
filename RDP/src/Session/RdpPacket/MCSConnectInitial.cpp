/*
 * Turns the connection's settings into the client's MCS Connect-Initial. The constructor copies
 * what it needs into members, getGCCData writes those members as data blocks into a fixed buffer
 * once, and getObjectData wraps the buffer in BER fields. The early capability flags link the
 * steps: the constructor collects them, writeCore sends them, and writeBlocks tests one to decide
 * on the monitor blocks. Block lengths are computed ahead of the content, so a layout change needs
 * both places edited.
 */
#include "Session/RdpPacket/MCSConnectInitial.h"

#include <cstring>

#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpImplSettings.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Utils/BER.h"

namespace RDP {
namespace RdpPacket {

namespace {

const uint16_t kCsCore = 0xC001;
const uint16_t kCsSecurity = 0xC002;
const uint16_t kCsNetwork = 0xC003;
const uint16_t kCsCluster = 0xC004;
const uint16_t kCsMonitor = 0xC005;
const uint16_t kCsMessageChannel = 0xC006;
const uint16_t kCsMonitorEx = 0xC008;
const uint16_t kCsMultitransport = 0xC00A;
// Block lengths include the 4-byte header. The short form is 4 + 20 up to the client build, 32 for
// the name, 12 for the keyboard, 64 for the IME file and 4 more, 136 in all; the long form adds
// 98.
const uint16_t kCoreLength = 234;
const uint16_t kCoreLengthRdp50 = 136;
const uint16_t kColorDepth8Bpp = 0xCA01;
const uint16_t kSasSequence = 0xAA03;
const uint32_t kRedirectionSupported = 0x01;
const uint32_t kRedirectedSessionIdValid = 0x02;
const uint32_t kRedirectedSmartCard = 0x40;
const uint32_t kRedirectionVersion5 = 0x04 << 2;

const unsigned kTargetParameters[8] = {34, 2, 0, 1, 0, 1, 65535, 2};
const unsigned kMinimumParameters[8] = {1, 1, 1, 1, 0, 1, 1056, 2};
const unsigned kMaximumParameters[8] = {65535, 64535, 65535, 1, 0, 1, 65535, 2};

// The length byte is skipped and patched once the end is known. One byte in BER short form holds
// at most 127, which these eight small integers stay below; a longer sequence would need another
// form.
void writeDomainParameters(RdpBuffer& w, const unsigned (&values)[8]) {
    if (!w.out_uint8(0x30)) return;
    unsigned char* length = w.out_ptr();
    if (!w.out_uint8(0)) return;
    for (unsigned value : values) BER::OutInteger(&w, value);
    if (w.ok()) *length = static_cast<unsigned char>(w.p - length - 1);
}

// A fixed-size UTF-16LE field: at most maxBytes of the text, the rest zero.
void writeFixedString(RdpBuffer& w, const RdpString& text, unsigned fieldBytes, unsigned maxBytes) {
    RdpReader units;
    text.ToUnicode(units);
    unsigned n = static_cast<unsigned>(units.remaining());
    if (n > maxBytes) n = maxBytes;
    // Keeps whole UTF-16 units. A 20-character name is 40 bytes, cut to 30 for a 32-byte field and
    // followed by 2 zero bytes. maxBytes must not exceed fieldBytes, or the fill count below would
    // wrap.
    n &= ~1u;
    if (n) w.out_copy(units.p, n);
    w.out_fill(0, fieldBytes - n);
}

void writeBlockHeader(RdpBuffer& w, uint16_t type, uint16_t length) {
    w.out_uint16_le(type);
    w.out_uint16_le(length);
}

}  // namespace

MCSConnectInitial::MCSConnectInitial(CRdpConnecter* connecter) {
    if (!connecter) return;
    CRdpSettings& settings = connecter->getRdpSettings();
    CRdpAdvancedSettings& advanced = settings.getRdpAdvancedSettings();
    const CRdpImplSettings* impl = connecter->getRdpImplSettings();
    m_clientName = settings.getHostname();
    m_desktopWidth = advanced.getDesktopWidth();
    m_desktopHeight = advanced.getDesktopHeight();
    m_rdp50Only = advanced.getRdp50Only();
    const short depth = advanced.getColorDepth();
    // The high colour depth field goes no further than 24, so 32 is sent as 24 plus a flag asking
    // for a 32-bit session; other depths pass unchanged.
    if (depth == 32) {
        m_colorDepth = 24;
        m_earlyCapabilityFlags |= Want32BppSession;
    } else {
        m_colorDepth = static_cast<uint16_t>(depth);
    }
    m_keyboardLayout = static_cast<uint32_t>(advanced.getKeyboardLayout());
    m_keyboardType = static_cast<uint32_t>(advanced.getKeyboardType());
    m_keyboardSubtype = static_cast<uint32_t>(advanced.getKeyboardSubtype());
    m_keyboardFunctionKeys = static_cast<uint32_t>(advanced.getKeyboardFunctionKeys());
    m_imeFileName = advanced.getIMEFileName();
    m_connectionType = static_cast<uint8_t>(advanced.getConnectionType() & 0xFF);
    if (m_connectionType) m_earlyCapabilityFlags |= ValidConnectionType;
    m_serverSelectedProtocol = settings.getRdpSecuredSettings().effectiveProtocols;

    // A negative count becomes 0 and one above 30 becomes 30, so the loop in writeBlocks stays
    // inside m_channels. With 0 the network block is left out.
    int channels = connecter->getStaticChannelsInfo(m_channels);
    if (channels < 0) channels = 0;
    if (channels > static_cast<int>(kMaxChannels)) channels = kMaxChannels;
    m_channelCount = static_cast<uint32_t>(channels);

    m_desktopPhysicalWidth = advanced.getDesktopPhysicalWidth();
    m_desktopPhysicalHeight = advanced.getDesktopPhysicalHeight();
    m_desktopOrientation = static_cast<uint16_t>(advanced.getDesktopOrientation());
    m_desktopScaleFactor = advanced.getDesktopScaleFactor();
    m_deviceScaleFactor = advanced.getDeviceScaleFactor();
    // Without implementation settings the remaining members keep their defaults: no encryption
    // methods and no cluster, monitor or message channel blocks.
    if (!impl) return;

    m_supportedColorDepths = static_cast<uint16_t>(impl->getSupportedColorDepths());
    if (impl->isErrorInfoSupported()) m_earlyCapabilityFlags |= SupportErrInfoPdu;
    if (impl->isStatusInfoSupported()) m_earlyCapabilityFlags |= SupportStatusInfoPdu;
    if (impl->areStrongKeysSupported()) m_earlyCapabilityFlags |= StrongAsymmetricKeys;
    if (impl->isConnectionAutoDetectionSupported()) m_earlyCapabilityFlags |= SupportNetcharAutodetect;
    if (impl->isCapabilitySupported(ServerCapGraphicsPipeline)) m_earlyCapabilityFlags |= SupportDynvcGfxProtocol;
    if (impl->isCapabilitySupported(ServerCapDynamicDaylightSaving)) m_earlyCapabilityFlags |= SupportDynamicTimeZone;
    m_encryptionMethods = impl->getEncryptionMethods();
    m_clusterSupport = impl->isClusterRedirectionSupported();
    // The console request is taken only when a cluster block will be sent to carry it; otherwise
    // it stays pending in the settings.
    if (m_clusterSupport && advanced.hasConnectToAdminister()) {
        m_connectToConsole = 1;
        advanced.ConnectToAdminister(0);
    }
    if (m_clusterSupport) {
        const CRdpSessionSettings* session = connecter->getRdpSessionSettings();
        if (session && session->hasRedirectedSessionId()) {
            m_redirectedSessionIdValid = 1;
            m_redirectedSessionId = session->getRedirectedSessionId();
        }
    }
    if (impl->isClientExtendedDataSupported()) {
        const unsigned count = connecter->getMonitorsInfo(m_monitors);
        // No monitors, or more than the limit, means no monitor blocks at all rather than a
        // shortened list; writeBlocks tests the flag set here.
        if (count >= 1 && count <= IRdpGraphics::kMaxMonitors) {
            m_monitorCount = count;
            m_earlyCapabilityFlags |= SupportMonitorLayoutPdu;
            m_attributesPresent = connecter->getMonitorAttributes(m_monitorAttributes, count) ? 1 : 0;
        }
        m_messageChannelBlocks = impl->isConnectionAutoDetectionSupported();
    }
}

// Field order and widths are fixed by the protocol and must add up to the length announced in the
// block header. Writes are not checked one by one; w.ok() reports a failure at the end.
bool MCSConnectInitial::writeCore(RdpBuffer& w) {
    writeBlockHeader(w, kCsCore, m_rdp50Only ? kCoreLengthRdp50 : kCoreLength);
    w.out_uint32_le(m_version);
    w.out_uint16_le(m_desktopWidth);
    w.out_uint16_le(m_desktopHeight);
    w.out_uint16_le(kColorDepth8Bpp);
    w.out_uint16_le(kSasSequence);
    w.out_uint32_le(m_keyboardLayout);
    w.out_uint32_le(m_clientBuild);
    // 15 characters at most, so the field always ends in a zero character.
    writeFixedString(w, m_clientName.Length() ? m_clientName : RdpString("n/a"), 32, 30);
    w.out_uint32_le(m_keyboardType);
    w.out_uint32_le(m_keyboardSubtype);
    w.out_uint32_le(m_keyboardFunctionKeys);
    writeFixedString(w, m_imeFileName, 64, 64);
    w.out_uint16_le(kColorDepth8Bpp);  // postBeta2ColorDepth
    w.out_uint16_le(m_clientProductId);
    // The short form ends here, so the real colour depth, the capability flags and the selected
    // protocol are not sent.
    if (m_rdp50Only) return w.ok();
    w.out_uint32_le(m_serialNumber);
    w.out_uint16_le(m_colorDepth);  // highColorDepth
    w.out_uint16_le(m_supportedColorDepths);
    w.out_uint16_le(m_earlyCapabilityFlags);
    w.out_fill(0, 64);  // clientDigProductId
    w.out_uint8(m_connectionType);
    w.out_uint8(0);  // pad1octet
    w.out_uint32_le(m_serverSelectedProtocol);
    w.out_uint32_le(m_desktopPhysicalWidth);
    w.out_uint32_le(m_desktopPhysicalHeight);
    w.out_uint16_le(m_desktopOrientation);
    w.out_uint32_le(m_desktopScaleFactor);
    w.out_uint32_le(m_deviceScaleFactor);
    return w.ok();
}

bool MCSConnectInitial::writeBlocks(RdpBuffer& w) {
    if (!writeCore(w)) return false;

    writeBlockHeader(w, kCsSecurity, 12);
    w.out_uint32_le(m_encryptionMethods);
    w.out_uint32_le(0);  // extEncryptionMethods

    if (m_channelCount) {
        // 8 bytes for header and count, then 12 per channel, an 8-byte name and 4 bytes of
        // options; three channels give 44.
        writeBlockHeader(w, kCsNetwork, static_cast<uint16_t>(8 + 12 * m_channelCount));
        w.out_uint32_le(m_channelCount);
        for (unsigned i = 0; i < m_channelCount; ++i) {
            w.out_copy(m_channels[i].name, sizeof(m_channels[i].name));
            w.out_uint32_le(m_channels[i].options);
        }
    }
    if (m_clusterSupport) {
        uint32_t flags = kRedirectionSupported | kRedirectionVersion5;
        // A console request brings no id of its own: m_redirectedSessionId stays 0, and the valid
        // bit makes that mean session 0. If a redirected session id is present as well, that id is
        // sent.
        if (m_connectToConsole || m_redirectedSessionIdValid) flags |= kRedirectedSessionIdValid;
        if (m_smartCardRedirection) flags |= kRedirectedSmartCard;
        writeBlockHeader(w, kCsCluster, 12);
        w.out_uint32_le(flags);
        w.out_uint32_le(m_redirectedSessionId);
    }
    if (m_earlyCapabilityFlags & SupportMonitorLayoutPdu) {
        writeBlockHeader(w, kCsMonitor, static_cast<uint16_t>(12 + 20 * m_monitorCount));
        w.out_uint32_le(0);  // flags (unused)
        w.out_uint32_le(m_monitorCount);
        for (unsigned i = 0; i < m_monitorCount; ++i) {
            const CRdpMonitor& m = m_monitors[i];
            w.out_uint32_le(static_cast<uint32_t>(m.x));
            w.out_uint32_le(static_cast<uint32_t>(m.y));
            // Right and bottom edges are inclusive: a monitor at x 1920 that is 1920 wide ends at
            // 3839. Negative positions go out as two's complement.
            w.out_uint32_le(static_cast<uint32_t>(m.x + m.width - 1));
            w.out_uint32_le(static_cast<uint32_t>(m.y + m.height - 1));
            w.out_uint32_le(m.primary ? 1 : 0);
        }
        if (m_attributesPresent) {
            // Goes out only together with the monitor block. Its header is 4 bytes longer because
            // it also states the size of one record, the 20 below.
            writeBlockHeader(w, kCsMonitorEx, static_cast<uint16_t>(16 + 20 * m_monitorCount));
            w.out_uint32_le(0);  // flags (unused)
            w.out_uint32_le(20);
            w.out_uint32_le(m_monitorCount);
            for (unsigned i = 0; i < m_monitorCount; ++i) {
                const CRdpMonitorAttributes& a = m_monitorAttributes[i];
                w.out_uint32_le(a.physicalWidth);
                w.out_uint32_le(a.physicalHeight);
                w.out_uint32_le(a.orientation);
                w.out_uint32_le(a.desktopScaleFactor);
                w.out_uint32_le(a.deviceScaleFactor);
            }
        }
    }
    if (m_messageChannelBlocks) {
        writeBlockHeader(w, kCsMessageChannel, 8);
        w.out_uint32_le(0);  // flags (unused)
        writeBlockHeader(w, kCsMultitransport, 8);
        w.out_uint32_le(0);  // flags: no multitransport
    }
    return w.ok();
}

// Both length fields are skipped first and patched after the blocks, when their values are known.
// m_gccLength is set last and marks the buffer as complete: later calls return it without
// rebuilding, while a failed build leaves it 0 and the next call starts over.
const CRdpPacketDataBuffer* MCSConnectInitial::getGCCData() {
    if (m_gccLength) return &m_gcc;
    if (!m_gcc.begin()) return nullptr;
    unsigned char* const begin = m_gcc.begin();
    RdpBuffer w(begin, m_gcc.getSize());
    static const uint8_t kConnectData[] = {0x00, 0x05, 0x00, 0x14, 0x7C, 0x00, 0x01};
    static const uint8_t kCreateRequest[] = {0x00, 0x08, 0x00, 0x10, 0x00, 0x01, 0xC0, 0x00,
                                             0x44, 0x75, 0x63, 0x61};  // ... "Duca"
    w.out_copy(kConnectData, sizeof(kConnectData));
    w.out_skip(2);  // connectPDU length
    w.out_copy(kCreateRequest, sizeof(kCreateRequest));
    w.out_skip(2);  // user data length
    if (!writeBlocks(w) || !w.ok()) {
        RdpTrace::print(1, "GCC client data do not fit %u bytes\n", kGccBufferSize);
        return nullptr;
    }
    const unsigned length = static_cast<unsigned>(w.p - begin);
    // The first length sits behind the 7 connect data bytes and counts from offset 9; the second
    // sits behind the 12 request bytes and counts from offset 23. The top bit marks the two-byte
    // PER form. With 300 bytes of blocks the total is 323, giving 314 (0x813A) and 300 (0x812C).
    // Resizing either constant array moves these offsets.
    RdpBuffer connectPduLength(begin + 7, 2);
    connectPduLength.out_uint16_be(static_cast<uint16_t>((length - 9) | 0x8000));
    RdpBuffer userDataLength(begin + 21, 2);
    userDataLength.out_uint16_be(static_cast<uint16_t>((length - 23) | 0x8000));
    m_gccLength = length;
    return &m_gcc;
}

bool MCSConnectInitial::getObjectData(SerializationInfo& info) {
    const CRdpPacketDataBuffer* gcc = getGCCData();
    if (!gcc) return false;
    info.headerFlags = SerializationInfo::HeaderTpkt | SerializationInfo::HeaderX224;
    info.mcsType = SerializationInfo::McsConnectInitial;
    if (!info.Reserve(16)) return false;
    RdpBuffer& w = info.cursor;
    BER::OutOctetString(&w, static_cast<unsigned char>(1));  // callingDomainSelector
    BER::OutOctetString(&w, static_cast<unsigned char>(1));  // calledDomainSelector
    BER::OutBoolean(&w, 1);                                  // upwardFlag
    // Target, minimum, maximum: the three sequences look alike and are told apart by position
    // alone.
    writeDomainParameters(w, kTargetParameters);
    writeDomainParameters(w, kMinimumParameters);
    writeDomainParameters(w, kMaximumParameters);
    RdpBuffer data(gcc->begin(), m_gccLength);
    BER::OutOctetString(&w, &data, m_gccLength);
    return w.ok();
}

}  // namespace RdpPacket
}  // namespace RDP
