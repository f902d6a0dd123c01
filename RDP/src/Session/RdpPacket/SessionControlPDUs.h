#pragma once
// The small share data PDUs of an active session: the finalisation PDUs sent after Confirm
// Active (Synchronize, Control Cooperate, Control Request, Font List), the display requests
// (Refresh Rect, Suppress Output), Shutdown Request and Frame Acknowledge. Each writes only its
// body; pduSource is the user's MCS channel, taken at construction.
//
// Threads: a stack object of the sending thread; Send serialises under the socket mutex.
#include <cstdint>

#include "Graphics/CRdpRect.h"
#include "Session/RdpPacket/CRdpPacket.h"

namespace RDP {
namespace RdpPacket {

// A share data PDU whose body is fixed: the base of the finalisation PDUs and Shutdown Request.
class ShareDataPacket : public CRdpPacket {
public:
    bool getObjectData(SerializationInfo& info) override;

protected:
    ShareDataPacket(CRdpConnecter* connecter, uint8_t pduType2, uint32_t securityFlags);
    virtual void writeBody(RdpBuffer& w) const = 0;

    uint16_t m_pduSource;

private:
    uint8_t m_pduType2;
    uint32_t m_securityFlags;
};

class ClientSynchronize : public ShareDataPacket {
public:
    explicit ClientSynchronize(CRdpConnecter* connecter);

private:
    void writeBody(RdpBuffer& w) const override;
};

class ClientControlCooperate : public ShareDataPacket {
public:
    explicit ClientControlCooperate(CRdpConnecter* connecter);

private:
    void writeBody(RdpBuffer& w) const override;
};

class ClientControlRequest : public ShareDataPacket {
public:
    explicit ClientControlRequest(CRdpConnecter* connecter);

private:
    void writeBody(RdpBuffer& w) const override;
};

class ClientFontList : public ShareDataPacket {
public:
    explicit ClientFontList(CRdpConnecter* connecter);

private:
    void writeBody(RdpBuffer& w) const override;
};

class ShutdownRequest : public ShareDataPacket {
public:
    explicit ShutdownRequest(CRdpConnecter* connecter);

private:
    void writeBody(RdpBuffer&) const override {}
};

class CRfxFrameAcknowledge : public ShareDataPacket {
public:
    CRfxFrameAcknowledge(CRdpConnecter* connecter, unsigned frameId);

private:
    void writeBody(RdpBuffer& w) const override;
    uint32_t m_frameId;
};

// Rectangles go out as {left, top, right, bottom} with exclusive right and bottom edges.
class RefreshRect : public ShareDataPacket {
public:
    RefreshRect(CRdpConnecter* connecter, const CRdpRect& area);
    // The array is borrowed, not copied.
    RefreshRect(CRdpConnecter* connecter, const CRdpRect* areas, unsigned char count);

private:
    void writeBody(RdpBuffer& w) const override;
    unsigned char m_count;
    CRdpRect m_area;
    const CRdpRect* m_areas;
};

class SuppressDisplayOutputPacket : public ShareDataPacket {
public:
    // Allowing (suppress 0) asks for the whole desktop of the advanced settings.
    SuppressDisplayOutputPacket(CRdpConnecter* connecter, int suppress);

private:
    void writeBody(RdpBuffer& w) const override;
    int m_suppress;
    uint32_t m_left = 0;
    uint32_t m_top = 0;
    uint32_t m_right = 0;
    uint32_t m_bottom = 0;
};

}  // namespace RdpPacket
}  // namespace RDP
