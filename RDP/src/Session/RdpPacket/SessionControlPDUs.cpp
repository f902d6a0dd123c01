/*
 * Writes the bodies of small share data PDUs. A constructor fixes the PDU type, the security flags
 * and the sender's channel; getObjectData then has BeginShareData set up the headers and calls the
 * subclass's writeBody for the rest. The headers themselves are built later by
 * SerializationInfo::makeHeaders, so a body starts right behind the reserved room.
 */
#include "Session/RdpPacket/SessionControlPDUs.h"

#include "Session/CRdpConnecter.h"
#include "Session/RdpPacket/ShareDataHeaders.h"

namespace RDP {
namespace RdpPacket {

namespace {

const uint32_t kSecEncrypt = SerializationInfo::kSecEncrypt;
// Contains the kSecEncrypt bit (0x0008) plus 0x0020. Neither is in kSecurityHeaderMask, so without
// encryption these PDUs carry no security header either.
const uint32_t kSecEncryptIgnoreSeqNo = 0x0028;

// Turns position and size into edges: x 10 with width 100 is written as left 10, right 110. Each
// edge is cut to 16 bits.
void writeRect(RdpBuffer& w, const CRdpRect& r) {
    w.out_uint16_le(static_cast<uint16_t>(r.x));
    w.out_uint16_le(static_cast<uint16_t>(r.y));
    w.out_uint16_le(static_cast<uint16_t>(r.x + r.width));
    w.out_uint16_le(static_cast<uint16_t>(r.y + r.height));
}

}  // namespace

// The channel is read here and not at sending, so construct the packet once the user channel is
// known; with no session it would be 1001.
ShareDataPacket::ShareDataPacket(CRdpConnecter* connecter, uint8_t pduType2, uint32_t securityFlags)
    : m_pduSource(UserPduSource(connecter)), m_pduType2(pduType2), m_securityFlags(securityFlags) {}

// The writeBody methods don't check their writes; an overflow shows once, in the cursor state
// returned at the end.
bool ShareDataPacket::getObjectData(SerializationInfo& info) {
    if (!BeginShareData(info, m_pduSource, m_pduType2, m_securityFlags)) return false;
    writeBody(info.cursor);
    return info.cursor.ok();
}

ClientSynchronize::ClientSynchronize(CRdpConnecter* connecter) : ShareDataPacket(connecter, 0x1F, kSecEncryptIgnoreSeqNo) {}

void ClientSynchronize::writeBody(RdpBuffer& w) const {
    w.out_uint16_le(1);  // SYNCMSGTYPE_SYNC
    w.out_uint16_le(0x03EA);
}

// Shares PDU type 0x14 with ClientControlRequest; only the action word in the body tells them
// apart.
ClientControlCooperate::ClientControlCooperate(CRdpConnecter* connecter) : ShareDataPacket(connecter, 0x14, kSecEncrypt) {}

void ClientControlCooperate::writeBody(RdpBuffer& w) const {
    w.out_uint16_le(4);  // CTRLACTION_COOPERATE
    w.out_uint16_le(0);  // grantId
    w.out_uint32_le(0);  // controlId
}

ClientControlRequest::ClientControlRequest(CRdpConnecter* connecter) : ShareDataPacket(connecter, 0x14, kSecEncrypt) {}

void ClientControlRequest::writeBody(RdpBuffer& w) const {
    w.out_uint16_le(1);  // CTRLACTION_REQUEST_CONTROL
    w.out_uint16_le(0);  // grantId
    w.out_uint32_le(0);  // controlId
}

ClientFontList::ClientFontList(CRdpConnecter* connecter) : ShareDataPacket(connecter, 0x27, kSecEncrypt) {}

void ClientFontList::writeBody(RdpBuffer& w) const {
    w.out_uint16_le(0);  // numberFonts
    w.out_uint16_le(0);  // totalNumFonts
    w.out_uint16_le(0x0003);  // first and last
    w.out_uint16_le(0x0032);
}

// The body is empty, so the share data header is the last thing in the PDU.
ShutdownRequest::ShutdownRequest(CRdpConnecter* connecter) : ShareDataPacket(connecter, 0x24, kSecEncrypt) {}

CRfxFrameAcknowledge::CRfxFrameAcknowledge(CRdpConnecter* connecter, unsigned frameId)
    : ShareDataPacket(connecter, 0x38, kSecEncryptIgnoreSeqNo), m_frameId(frameId) {}

void CRfxFrameAcknowledge::writeBody(RdpBuffer& w) const { w.out_uint32_le(m_frameId); }

RefreshRect::RefreshRect(CRdpConnecter* connecter, const CRdpRect& area)
    : ShareDataPacket(connecter, 0x21, kSecEncrypt), m_count(1), m_area(area), m_areas(nullptr) {}

// A null array forces the count to 0, which keeps writeBody from reading the unset m_area. The
// array must live until the packet has been sent.
RefreshRect::RefreshRect(CRdpConnecter* connecter, const CRdpRect* areas, unsigned char count)
    : ShareDataPacket(connecter, 0x21, kSecEncrypt), m_count(areas ? count : 0), m_areas(areas) {}

// Takes 4 bytes plus 8 for each rectangle, so two areas make 20. A null m_areas means the single
// rectangle held in the object.
void RefreshRect::writeBody(RdpBuffer& w) const {
    w.out_uint8(m_count);
    w.out_uint8(0);  // pad3Octets
    w.out_uint16_le(0);  // pad3Octets (continued)
    const CRdpRect* areas = m_areas ? m_areas : &m_area;
    for (unsigned i = 0; i < m_count; ++i) writeRect(w, areas[i]);
}

SuppressDisplayOutputPacket::SuppressDisplayOutputPacket(CRdpConnecter* connecter, int suppress)
    : ShareDataPacket(connecter, 0x23, kSecEncrypt), m_suppress(suppress) {
    // When suppressing, or without a connecter, the rectangle stays all zero.
    if (!suppress && connecter) {
        CRdpAdvancedSettings& advanced = connecter->getRdpSettings().getRdpAdvancedSettings();
        m_right = advanced.getDesktopWidth();
        m_bottom = advanced.getDesktopHeight();
    }
}

// The wire value is the reverse of m_suppress: 0 stops output and 1 allows it. The rectangle
// belongs only to the allowing form, so the body is 4 or 12 bytes long.
void SuppressDisplayOutputPacket::writeBody(RdpBuffer& w) const {
    w.out_uint32_le(m_suppress ? 0 : 1);
    if (m_suppress) return;
    w.out_uint16_le(static_cast<uint16_t>(m_left));
    w.out_uint16_le(static_cast<uint16_t>(m_top));
    w.out_uint16_le(static_cast<uint16_t>(m_right));
    w.out_uint16_le(static_cast<uint16_t>(m_bottom));
}

}  // namespace RdpPacket
}  // namespace RDP
