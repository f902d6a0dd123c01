/*
 * Serialises a slice of the bitmap cache's key array as share data: counts for five caches, totals
 * for five caches, the flags, then the 64-bit keys. A long list is sent as several such PDUs, each
 * with its own range.
 */
#include "Session/RdpPacket/CClientPersistentKeyList.h"

#include "Graphics/ICacheManager.h"
#include "Session/RdpPacket/ShareDataHeaders.h"

namespace RDP {
namespace RdpPacket {

CClientPersistentKeyList::CClientPersistentKeyList(CRdpConnecter* connecter, const tagBitmapCacheElement* entries,
                                                   unsigned short total, unsigned short first, unsigned short count,
                                                   unsigned char flags)
    : m_entries(entries), m_total(total), m_first(first), m_count(count), m_pduSource(UserPduSource(connecter)),
      m_flags(flags) {}

bool CClientPersistentKeyList::getObjectData(SerializationInfo& info) {
    // The sum is taken in 32 bits, so 65000 + 1000 gives 66000 and is refused rather than
    // wrapping. A count of 0 passes even without an array.
    if (m_count && (!m_entries || static_cast<unsigned>(m_first) + m_count > m_total)) return false;
    if (!BeginShareData(info, m_pduSource, 0x2B, SerializationInfo::kSecEncrypt)) return false;
    RdpBuffer& w = info.cursor;
    const uint16_t entries[5] = {0, 0, m_count, 0, 0};
    const uint16_t totals[5] = {0, 0, m_total, 0, 0};
    for (uint16_t n : entries) w.out_uint16_le(n);
    for (uint16_t n : totals) w.out_uint16_le(n);
    w.out_uint8(m_flags);
    w.out_uint8(0);  // Pad2
    w.out_uint16_le(0);  // Pad3
    for (unsigned i = 0; i < m_count && w.ok(); ++i) {
        const uint64_t key = m_entries[m_first + i].key;
        // Low half first, then the high half.
        w.out_uint32_le(static_cast<uint32_t>(key));
        w.out_uint32_le(static_cast<uint32_t>(key >> 32));
    }
    return w.ok();
}

}  // namespace RdpPacket
}  // namespace RDP
