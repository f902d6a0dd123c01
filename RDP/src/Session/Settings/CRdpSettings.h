#pragma once
// CRdpSettings: what the user configured for the connection (server, port, user, domain, client
// name), with the embedded secured settings (allowed and effective security protocols, password)
// and advanced settings (all other options and the platform objects).
//
// Threads: the binding writes it before Connect; the connection thread adjusts it once per
// connection (FinaliseSettings) and after a fallback, redirection or new credentials.
#include <cstdint>

#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/Security/RdpPassword.h"
#include "Utils/RdpString.h"

namespace RDP {

class CRdpSecuredSettings {
public:
    enum Protocol : uint32_t {
        ProtocolRdp = 0,
        ProtocolSsl = 0x1,
        ProtocolHybrid = 0x2,
        ProtocolHybridEx = 0x8,
    };

    CRdpSecuredSettings() = default;
    CRdpSecuredSettings(const CRdpSecuredSettings&) = delete;
    CRdpSecuredSettings& operator=(const CRdpSecuredSettings&) = delete;

    uint32_t requestedProtocols = 0;  // what the user allows (RDP_NEG_REQ flags)
    uint32_t effectiveProtocols = 0;  // what the current attempt asks for, then what the server selected
    // What the last Connection Request asked for: the server core data must echo exactly this.
    uint32_t sentRequestedProtocols = 0;
    // What this attempt's Connection Confirm selected, from the moment it arrived (so an attempt that
    // fails inside TLS or CredSSP still tells which it was); kNoSelection until then.
    static const uint32_t kNoSelection = 0xFFFFFFFF;
    uint32_t selectedProtocol = kNoSelection;
    // A server that does not select NLA ends the attempt instead of getting the password over TLS or
    // standard security.
    bool requireNla = false;
    RdpPassword password;
};

class CRdpSettings {
public:
    CRdpSettings() = default;
    CRdpSettings(const CRdpSettings&) = delete;
    CRdpSettings& operator=(const CRdpSettings&) = delete;

    RdpString& getServer() { return m_server; }
    RdpString& getUser() { return m_user; }
    RdpString& getDomain() { return m_domain; }
    RdpString& getHostname() { return m_hostname; }
    RdpString& getNASessionID() { return m_naSessionId; }
    CRdpSecuredSettings& getRdpSecuredSettings() { return m_secured; }
    CRdpAdvancedSettings& getRdpAdvancedSettings() { return m_advanced; }
    int getRdpPort() const { return m_rdpPort; }
    unsigned getConnectionMode() const { return m_connectionMode; }

    void setServer(const RdpString& s) { m_server = s; }
    void setUser(const RdpString& s) { m_user = s; }
    void setDomain(const RdpString& s) { m_domain = s; }
    void setHostname(const RdpString& s) { m_hostname = s; }
    void setNASessionID(const RdpString& s) { m_naSessionId = s; }
    void setRdpPort(int port) { m_rdpPort = port; }
    void setConnectionMode(unsigned mode) { m_connectionMode = mode; }
    // Non-zero splits "name@domain" always; 0 keeps such a name whole when a dot follows the at sign.
    int getUPNSplit() const { return m_upnSplit; }
    void setUPNSplit(int split) { m_upnSplit = split; }

    // Splits a typed user name ("domain\name" or "name@domain") into user and domain, overwriting both.
    void setUserFromUserDomain(const RdpString& name);
    // At the start of every connection: split the user name when no domain is set, take the
    // requested protocols for this attempt, normalise the advanced settings.
    void FinaliseSettings();

private:
    RdpString m_server;
    RdpString m_user;
    RdpString m_domain;
    int m_rdpPort = 3389;
    RdpString m_hostname;
    int m_upnSplit = 1;
    RdpString m_naSessionId;
    unsigned m_connectionMode = 0;
    CRdpSecuredSettings m_secured;
    CRdpAdvancedSettings m_advanced;
};

}  // namespace RDP
