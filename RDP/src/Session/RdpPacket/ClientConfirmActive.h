#pragma once
// ClientConfirmActive: the Confirm Active PDU, the client's capability sets in a fixed order,
// one writer per set. Built from the connection's capability record at construction time and
// sent once on the I/O channel.
//
// Threads: a stack object of the receive thread's Demand Active handling.
#include <cstdint>

#include "Session/RdpPacket/CRdpPacket.h"

namespace RDP {

class ClientCapabilities;

namespace RdpPacket {

class ClientConfirmActive : public CRdpPacket {
public:
    explicit ClientConfirmActive(CRdpConnecter* connecter);

    bool getObjectData(SerializationInfo& info) override;

    // The set writers: each appends one set (or none) and returns the number of sets it wrote.
    static unsigned out_general_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_bitmap_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_order_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_pointer_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_input_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_bitmap_codecs(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_bitmapcache2_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_bitmapcache_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_control_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_activation_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_share_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_color_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_sound_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_font_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_brush_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_glyphcache_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_offscreen_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_vchannel_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_ninegrid_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_gdiplus_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_rail_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_window_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_compdesk_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_multifrag_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_largepointer_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_surfacecmds_caps(RdpBuffer& w, const ClientCapabilities& c);
    static unsigned out_frameacknowledge_caps(RdpBuffer& w, const ClientCapabilities& c);

private:
    uint16_t m_pduSource = 0;
    uint32_t m_shareId = 0;
    const ClientCapabilities* m_capabilities = nullptr;
    bool m_useBitmapCacheRev2 = false;
};

}  // namespace RdpPacket
}  // namespace RDP
