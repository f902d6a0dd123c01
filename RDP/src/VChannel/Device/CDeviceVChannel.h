#pragma once
// CDeviceVChannel: the client end of "rdpdr". It answers the server's announce with the client id,
// name, capabilities and the list of devices, keeps the device table, turns every Device I/O
// Request into a request record for the addressed device and builds the completions the devices
// send back.
//
// Threads: OnData and the handlers on "rdpdr_loop"; the senders from any thread, each under the
// channel's send lock for the whole build and send; the device table under its own lock; the
// per-connection announce state (m_phase, m_announced) under m_stateLock.
#include <cstdint>
#include <mutex>
#include <set>

#include "Session/CVChannel.h"
#include "VChannel/Device/CDeviceCollection.h"

namespace RDP {

class IVDevice;
class IVirtualDevice;

namespace VChannel {

class CDeviceVChannel : public CVChannel {
public:
    static const uint32_t kClientId = 0x0100007F;

    struct Component {
        enum xcode_enum : uint16_t { Core = 0x4472, Printer = 0x5052 };
    };
    struct PacketId {
        enum xcode_enum : uint16_t {
            ServerAnnounce = 0x496E,
            ClientIdConfirm = 0x4343,
            ClientName = 0x434E,
            ServerCapability = 0x5350,
            ClientCapability = 0x4350,
            DeviceListAnnounce = 0x4441,
            DeviceListRemove = 0x444D,
            DeviceReply = 0x6472,
            DeviceIORequest = 0x4952,
            DeviceIOCompletion = 0x4943,
            UserLoggedOn = 0x554C,
            PrinterCacheData = 0x5043,
            PrinterUsingXps = 0x5543,
        };
    };
    // Where a connection stands in the initialisation sequence.
    enum class Phase { WaitingForAnnounce, Named, Confirmed };

    explicit CDeviceVChannel(CRdpConnecter* connecter);
    ~CDeviceVChannel() override;

    void setPlatformManager(IVirtualDevice& manager);
    IVirtualDevice* getPlatformManager() const { return m_manager; }

    int OnData(RdpReader* pdu, unsigned length) override;
    // The connection ended or reconnects in place: every device closes what the server opened.
    void ResetState() override;

    int ConnectDevice(IVDevice* device);
    int DisconnectDevice(IVDevice* device);
    IVDevice* GetDeviceWithID(unsigned id) const { return m_devices.Get(id); }
    const CDeviceCollection& getDevices() const { return m_devices; }
    int OnServerDeviceReply(unsigned deviceId, unsigned resultCode);
    int OnUserLoggedOn();
    int OnServerCapability(RdpReader* pdu, unsigned length);
    int OnDeviceIORequest(RdpReader* pdu, unsigned length);

    int SendClientAnnounceID();
    int SendClientName();
    int SendClientCapabilities();
    // Announces the devices that are not connected and not yet announced on this connection; with
    // beforeLogon non-zero, only those that ask to be announced before the user logs on.
    int SendDeviceListAnnounce(int beforeLogon);
    int SendDeviceAnnounce(IVDevice* device);
    int SendDeviceRemove(unsigned deviceId);
    // DeviceId, CompletionId, IoStatus, then (dataLength > 0) dataLength and the bytes at data->p,
    // or value and `padding` zero bytes.
    int SendDeviceIOCompletion(unsigned deviceId, unsigned completionId, unsigned ioStatus, unsigned value,
                               RdpBuffer* data, unsigned dataLength, unsigned padding);

    Phase getPhase() const;
    int isUserLoggedOnExpected() const { return m_userLoggedOnExpected; }

private:
    int OnCorePdu(uint16_t packetId, RdpReader& in);
    int SendSmall(const unsigned char* bytes, unsigned length);

    uint16_t m_serverMinorVersion = 0;
    uint32_t m_clientId = 0;
    int m_userLoggedOnExpected = 0;  // loop thread only
    CDeviceCollection m_devices;
    IVirtualDevice* m_manager = nullptr;

    mutable std::mutex m_stateLock;
    // Held while an announce reads the devices it took from the table, and by DisconnectDevice, so
    // a device's owner cannot free it while it is being serialized. Never held while sending.
    std::mutex m_devicesInUse;
    Phase m_phase = Phase::WaitingForAnnounce;  // guarded by m_stateLock
    std::set<uint32_t> m_announced;             // guarded by m_stateLock
};

}  // namespace VChannel
}  // namespace RDP
