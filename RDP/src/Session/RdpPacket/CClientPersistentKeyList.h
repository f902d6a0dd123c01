#pragma once
// CClientPersistentKeyList: one Persistent Key List PDU, announcing keys of bitmap cache 2 that the
// client still holds from an earlier session. Entries first to first + count - 1 of the array go out.
//
// Threads: a stack object of the sending thread; Send serialises under the socket mutex.
#include <cstdint>

#include "Session/RdpPacket/CRdpPacket.h"

namespace RDP {

struct tagBitmapCacheElement;

namespace RdpPacket {

class CClientPersistentKeyList : public CRdpPacket {
public:
    static const uint8_t kFirst = 0x01;
    static const uint8_t kLast = 0x02;

    // The entries are borrowed until the PDU is sent.
    CClientPersistentKeyList(CRdpConnecter* connecter, const tagBitmapCacheElement* entries, unsigned short total,
                             unsigned short first, unsigned short count, unsigned char flags);

    // Refuses a range beyond total or one that does not fit one PDU.
    bool getObjectData(SerializationInfo& info) override;

private:
    const tagBitmapCacheElement* m_entries;
    uint16_t m_total;
    uint16_t m_first;
    uint16_t m_count;
    uint16_t m_pduSource;
    uint8_t m_flags;
};

}  // namespace RdpPacket
}  // namespace RDP
