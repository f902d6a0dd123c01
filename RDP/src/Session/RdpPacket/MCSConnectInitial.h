#pragma once
// MCSConnectInitial: the client's MCS Connect-Initial (T.125, BER) carrying the GCC Conference Create
// Request with the client data blocks: core, security, network, cluster, and the monitor blocks when
// the server takes extended client data. Everything is taken at construction.
#include <cstdint>

#include "Graphics/IRdpGraphics.h"
#include "Session/CRdpPacketDataBuffer.h"
#include "Session/CVChannel.h"
#include "Session/RdpPacket/CRdpPacket.h"
#include "Utils/RdpString.h"

namespace RDP {
namespace RdpPacket {

class MCSConnectInitial : public CRdpPacket {
public:
    static const unsigned kMaxChannels = 30;
    static const unsigned kGccBufferSize = 1350;
    enum EarlyCapabilityFlag : uint16_t {
        SupportErrInfoPdu = 0x0001,
        Want32BppSession = 0x0002,
        SupportStatusInfoPdu = 0x0004,
        StrongAsymmetricKeys = 0x0008,
        ValidConnectionType = 0x0020,
        SupportMonitorLayoutPdu = 0x0040,
        SupportNetcharAutodetect = 0x0080,
        SupportDynvcGfxProtocol = 0x0100,
        SupportDynamicTimeZone = 0x0200,
    };

    // Side effect: a console-session request is taken from the settings and cleared there, so it
    // applies to this Connect-Initial only.
    explicit MCSConnectInitial(CRdpConnecter* connecter);

    // The GCC Conference Create Request with all client blocks, built on the first call; null when
    // it could not be built.
    const CRdpPacketDataBuffer* getGCCData();
    unsigned getGCCLength() const { return m_gccLength; }
    uint16_t getEarlyCapabilityFlags() const { return m_earlyCapabilityFlags; }

    bool getObjectData(SerializationInfo& info) override;

private:
    bool writeBlocks(RdpBuffer& w);
    bool writeCore(RdpBuffer& w);

    RdpString m_clientName;
    uint32_t m_version = 0x00080004;
    uint16_t m_desktopWidth = 0;
    uint16_t m_desktopHeight = 0;
    int m_rdp50Only = 0;
    uint16_t m_colorDepth = 0;
    uint16_t m_supportedColorDepths = 0;
    uint32_t m_keyboardLayout = 0;
    uint32_t m_keyboardType = 0;
    uint32_t m_keyboardSubtype = 0;
    uint32_t m_keyboardFunctionKeys = 0;
    RdpString m_imeFileName;
    uint16_t m_earlyCapabilityFlags = 0;
    uint16_t m_clientProductId = 1;
    uint32_t m_clientBuild = 3790;
    uint32_t m_serialNumber = 0;
    uint8_t m_connectionType = 0;
    uint32_t m_serverSelectedProtocol = 0;
    uint32_t m_encryptionMethods = 0;
    uint32_t m_channelCount = 0;
    tagCHANNEL_DEF m_channels[kMaxChannels];
    int m_clusterSupport = 0;
    int m_smartCardRedirection = 0;
    int m_connectToConsole = 0;
    int m_redirectedSessionIdValid = 0;
    uint32_t m_redirectedSessionId = 0;
    uint32_t m_monitorCount = 0;
    CRdpMonitor m_monitors[IRdpGraphics::kMaxMonitors];
    uint32_t m_desktopPhysicalWidth = 0;
    uint32_t m_desktopPhysicalHeight = 0;
    uint16_t m_desktopOrientation = 0;
    uint32_t m_desktopScaleFactor = 0;
    uint32_t m_deviceScaleFactor = 0;
    CRdpMonitorAttributes m_monitorAttributes[IRdpGraphics::kMaxMonitors];
    int m_messageChannelBlocks = 0;
    int m_attributesPresent = 0;
    CRdpPacketDataBuffer m_gcc{kGccBufferSize};
    unsigned m_gccLength = 0;
};

}  // namespace RdpPacket
}  // namespace RDP
