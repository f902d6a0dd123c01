#pragma once
// CRdpImplSettings: the fixed description of what this client implements, read when the client
// data, capabilities and Client Info are written. Only clientExtendedDataSupported changes, at
// every Connection Confirm.
//
// Threads: written and read on the connection thread; the capability code reads it while the loops are drained.
#include <cstdint>

#include "Session/Capabilities/ServerCapabilityFlag.h"

namespace RDP {

class CRdpImplSettings {
public:
    CRdpImplSettings();

    int isErrorInfoSupported() const { return m_errorInfoSupported ? 1 : 0; }
    int isStatusInfoSupported() const { return m_statusInfoSupported ? 1 : 0; }
    int areStrongKeysSupported() const { return m_strongKeysSupported ? 1 : 0; }
    int isClusterRedirectionSupported() const { return m_clusterRedirectionSupported ? 1 : 0; }
    uint32_t getSupportedColorDepths() const { return m_supportedColorDepths; }
    uint32_t getEncryptionMethods() const { return m_encryptionMethods; }
    uint16_t getProtocolExtraFlags() const { return m_protocolExtraFlags; }
    uint32_t getServerCapabilityImplementation() const { return m_serverCapabilityImplementation; }
    int isClientExtendedDataSupported() const { return m_clientExtendedDataSupported ? 1 : 0; }
    void setClientExtendedDataSupported(int on) { m_clientExtendedDataSupported = on ? 1 : 0; }
    int isCapabilitySupported(ServerCapabilityFlag f) const {
        return (m_serverCapabilityImplementation & f) ? 1 : 0;
    }
    int isCapabilitySupported(ServerCapabilityExtraFlag f) const {
        return (m_serverCapabilityExtraImplementation & f) ? 1 : 0;
    }
    int isConnectionAutoDetectionSupported() const {
        return (m_serverCapabilityExtraImplementation & ServerCapExConnectionAutoDetect) ? 1 : 0;
    }

    // Order support announced before the server's answer clears entries; read directly by the capability code.
    uint8_t orderSupport[32];

private:
    uint32_t m_errorInfoSupported = 1;
    uint32_t m_statusInfoSupported = 1;
    uint32_t m_strongKeysSupported = 0;
    uint32_t m_clusterRedirectionSupported = 1;
    uint32_t m_supportedColorDepths = 0x0F;  // 24, 16, 15 and 32 bits per pixel
    uint32_t m_encryptionMethods = 0x1B;     // 40-bit, 128-bit, 56-bit, FIPS
    uint16_t m_protocolExtraFlags = 0;
    uint32_t m_serverCapabilityImplementation = 0xC443BD1B;
    uint32_t m_serverCapabilityExtraImplementation = 0;
    uint32_t m_clientExtendedDataSupported = 0;
};

}  // namespace RDP
