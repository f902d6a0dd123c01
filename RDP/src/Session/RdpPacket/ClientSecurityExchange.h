#pragma once
// ClientSecurityExchange: the Security Exchange PDU of standard RDP security, carrying the client
// random encrypted with the server's key. It writes its own basic security header (0x0201); the
// header builder adds MCS, X.224 and TPKT.
//
// Without a usable server key there is nothing to send: isValid() is false and getObjectData fails,
// so the attempt ends instead of going on without encryption.
#include <vector>

#include "Session/RdpPacket/CRdpPacket.h"

namespace RDP {
namespace RdpPacket {

class ClientSecurityExchange : public CRdpPacket {
public:
    // Takes the encrypted client random of the connection's security manager.
    explicit ClientSecurityExchange(CRdpConnecter* connecter);

    bool isValid() const { return !m_body.empty(); }
    bool getObjectData(SerializationInfo& info) override;

private:
    std::vector<unsigned char> m_body;  // flags, flagsHi, length, encrypted random
};

}  // namespace RdpPacket
}  // namespace RDP
