/*
 * Builds the Security Exchange message once, in the constructor, and lets getObjectData copy the
 * stored bytes into the outgoing packet, so a repeated call sends the same encrypted random.
 */
#include "Session/RdpPacket/ClientSecurityExchange.h"

#include "Session/CRdpConnecter.h"
#include "Session/Security/CSecurityManager.h"

namespace RDP {
namespace RdpPacket {

namespace {
const unsigned kHeaderRoom = 16;
const unsigned kMaxBody = 8 + 2048 + 8;  // header, the largest modulus the manager loads, padding
}  // namespace

ClientSecurityExchange::ClientSecurityExchange(CRdpConnecter* connecter) {
    CSecurityManager* security = connecter ? connecter->getSecurityManager() : nullptr;
    if (!security) return;
    std::vector<unsigned char> body(kMaxBody);
    RdpBuffer w(body.data(), body.size());
    if (!security->WriteSecurityExchange(w)) return;
    // Trimmed to what was written; m_body is filled only after success, so on each early return
    // above it stays empty and getObjectData refuses.
    body.resize(static_cast<size_t>(w.p - body.data()));
    m_body.swap(body);
}

bool ClientSecurityExchange::getObjectData(SerializationInfo& info) {
    if (m_body.empty()) return false;
    info.headerFlags = SerializationInfo::HeaderTpkt | SerializationInfo::HeaderMcs;
    info.mcsType = SerializationInfo::McsSendDataRequest;
    if (!info.Reserve(kHeaderRoom)) return false;
    return info.cursor.out_copy(m_body.data(), m_body.size());
}

}  // namespace RdpPacket
}  // namespace RDP
