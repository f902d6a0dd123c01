#pragma once
// ClientInfo: the Client Info PDU (TS_INFO_PACKET with its extended part): logon credentials, shell
// and working directory, client address and directory, time zone, session id and performance flags.
//
// The values are copied at construction. On a connection that is not encrypted at all (neither TLS
// nor standard security with an encryption level) the password is left out: the logon then
// proceeds without it rather than putting it on the wire in clear.
#include <cstdint>

#include "Session/RdpPacket/CRdpPacket.h"
#include "Session/Security/RdpPassword.h"
#include "Session/Settings/RdpTimezone.h"
#include "Utils/RdpString.h"

namespace RDP {
namespace RdpPacket {

class ClientInfo : public CRdpPacket {
public:
    static const uint32_t kInfoAutoLogon = 0x00000008;
    static const uint32_t kInfoUnicode = 0x00000010;
    static const uint32_t kInfoSmartCardPin = 0x00040000;
    static const char* const kClientDirectory;

    explicit ClientInfo(CRdpConnecter* connecter);

    bool getObjectData(SerializationInfo& info) override;

    uint32_t getFlags() const { return m_flags; }
    bool isPasswordWithheld() const { return m_passwordWithheld; }
    // The time-zone record as taken at construction.
    RdpTimezoneInfo& getTimezoneInfo() { return m_timezone; }

private:
    uint32_t m_codePage = 0;
    uint32_t m_flags = 0;
    RdpString m_domain;
    RdpString m_user;
    RdpPassword m_password;
    RdpString m_alternateShell;
    RdpString m_workingDir;
    RdpString m_clientAddress;
    RdpString m_clientDir;
    int m_timezoneWanted = 0;
    RdpTimezoneInfo m_timezone;
    int m_dynamicDaylightSaving = 0;
    uint32_t m_clientSessionId = 0;
    uint32_t m_performanceFlags = 0;
    uint16_t m_addressFamily = 2;
    bool m_passwordWithheld = false;
};

}  // namespace RdpPacket
}  // namespace RDP
