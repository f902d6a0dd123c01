// CDeviceVChannel: "rdpdr", the device redirection channel.
#include "VChannel/Device/CDeviceVChannel.h"

#include <memory>
#include <new>
#include <vector>

#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "Utils/RdpString.h"
#include "VChannel/Device/IVDevice.h"
#include "VChannel/Device/IVirtualDevice.h"
#include "VChannel/Device/NtStatus.h"

namespace RDP {
namespace VChannel {

namespace {

const uint16_t kCapGeneral = 1;
const uint32_t kUserLoggedOnPdu = 0x00000004;
// Bytes set aside for each device record when an announce buffer is sized.
const unsigned kDeviceRecordRoom = 1600;

// The Client Core Capability Response, whole.
const unsigned char kClientCapabilities[84] = {
    0x72, 0x44, 0x50, 0x43,                          // RDPDR_CTYP_CORE, PAKID_CORE_CLIENT_CAPABILITY
    0x05, 0x00, 0x00, 0x00,                          // numCapabilities 5, Padding
    0x01, 0x00, 0x2C, 0x00, 0x02, 0x00, 0x00, 0x00,  // general: type 1, length 44, version 2
    0x02, 0x00, 0x00, 0x00,                          // osType
    0x00, 0x00, 0x06, 0x00,                          // osVersion
    0x01, 0x00, 0x0C, 0x00,                          // protocolMajorVersion 1, protocolMinorVersion 12
    0xFF, 0x3F, 0x00, 0x00,                          // ioCode1: CREATE to LOCK_CONTROL
    0x00, 0x00, 0x00, 0x00,                          // ioCode2
    0x07, 0x00, 0x00, 0x00,                          // extendedPDU: remove, display name, user logged on
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,  // extraFlags1, extraFlags2
    0x00, 0x00, 0x00, 0x00,                          // SpecialTypeDeviceCap
    0x02, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00,  // printer
    0x03, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00,  // port
    0x04, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00,  // drive
    0x05, 0x00, 0x08, 0x00, 0x01, 0x00, 0x00, 0x00,  // smart card
};

// Writes the 4-byte shared header. The buffer comes by reference, so the caller's cursor ends up
// behind the header, ready for the body.
void PutHeader(RdpBuffer& out, uint16_t packetId) {
    out.out_uint16_le(CDeviceVChannel::Component::Core);
    out.out_uint16_le(packetId);
}

}  // namespace

CDeviceVChannel::CDeviceVChannel(CRdpConnecter* connecter) : CVChannel(connecter) {
    setChannelDef("rdpdr", OptionCompress);
}

// The link is cleared just when it still points here, so a manager already handed to another
// channel keeps that one.
CDeviceVChannel::~CDeviceVChannel() {
    // The manager outlives the connection: it must not reach a deleted channel.
    if (m_manager && m_manager->getChannel() == this) m_manager->setChannel(nullptr);
}

void CDeviceVChannel::setPlatformManager(IVirtualDevice& manager) {
    m_manager = &manager;
    manager.setChannel(this);
}

CDeviceVChannel::Phase CDeviceVChannel::getPhase() const {
    std::lock_guard<std::mutex> lock(m_stateLock);
    return m_phase;
}

// The devices stay in the table; what is forgotten is which of them were announced and how far the
// handshake got. They are told of the reset before m_stateLock is taken, so a device that calls
// back into the channel does not meet a lock this thread already holds.
void CDeviceVChannel::ResetState() {
    CVChannel::ResetState();
    for (IVDevice* device : m_devices.Devices()) device->OnConnectionReset();
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_phase = Phase::WaitingForAnnounce;
    m_announced.clear();
}

int CDeviceVChannel::OnData(RdpReader* pdu, unsigned length) {
    if (!pdu || !pdu->has(length) || length < 4) {
        RdpTrace::print(1, "rdpdr: PDU of %u bytes has no header\n", length);
        return Fail("rdpdr: Shared Header: PacketId cut short");
    }
    // A reader of its own, cut to this PDU's length, makes each later has() check measure against
    // the PDU and not against whatever follows it in the buffer.
    RdpReader in(pdu->p, length);
    const uint16_t component = in.in_uint16_le();
    const uint16_t packetId = in.in_uint16_le();
    if (component == Component::Core) return OnCorePdu(packetId, in);
    if (component == Component::Printer) {
        // These two printer packets are accepted without any action; another packet id of the
        // printer component fails the channel.
        if (packetId == PacketId::PrinterCacheData || packetId == PacketId::PrinterUsingXps) return 1;
        return Fail("rdpdr: Shared Header: PacketId of the printer component");
    }
    RdpTrace::print(1, "rdpdr: unknown component 0x%04X\n", component);
    return Fail("rdpdr: Shared Header: Component");
}

// Drives the handshake. The server's announce is answered with our id and name, and its
// confirmation of the id with our capabilities and the first device list. Later packets bring
// logon, device replies and I/O requests. Each case checks that its fixed fields arrived before it
// reads them.
int CDeviceVChannel::OnCorePdu(uint16_t packetId, RdpReader& in) {
    switch (packetId) {
    case PacketId::ServerAnnounce: {
        if (!in.has(8)) return Fail("rdpdr: Server Announce Request: ClientId cut short");
        in.in_uint16_le();  // VersionMajor
        // Kept before the reply goes out, because SendClientAnnounceID sends this minor version
        // back to the server.
        m_serverMinorVersion = in.in_uint16_le();
        m_clientId = in.in_uint32_le();
        // The expectation belongs to one connection: it starts at 0 and rises again when this
        // server's general capability set asks for it.
        m_userLoggedOnExpected = 0;
        // A new connection (a redirection or a reconnect in place included) knows none of our
        // devices yet: every one is announced again.
        for (IVDevice* device : m_devices.Devices()) device->SetConnected(0);
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_announced.clear();
            m_phase = Phase::WaitingForAnnounce;
        }
        if (SendClientAnnounceID() != 1) return FailToAnswer("rdpdr: Client Announce Reply: not sent");
        // Runs with neither m_stateLock nor m_devicesInUse held, since ConnectDevice and
        // DisconnectDevice take the locks they need themselves.
        if (m_manager) m_manager->RegisterDevices();
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            // From this phase on a logon packet leads to a device list; before it, OnUserLoggedOn
            // lets the packet pass without an answer.
            m_phase = Phase::Named;
        }
        return SendClientName() ? 1 : FailToAnswer("rdpdr: Client Name Request: not sent");
    }
    case PacketId::ClientIdConfirm: {
        if (!in.has(8)) return Fail("rdpdr: Server Client ID Confirm: ClientId cut short");
        in.in_uint16_le();  // VersionMajor
        in.in_uint16_le();  // VersionMinor
        const uint32_t clientId = in.in_uint32_le();
        // The id has to be the one SendClientAnnounceID proposed, not the one the server offered
        // in its announce.
        if (clientId != kClientId) {
            RdpTrace::print(1, "rdpdr: Client ID Confirm carries 0x%08X\n", clientId);
            return Fail("rdpdr: Server Client ID Confirm: ClientId");
        }
        {
            std::lock_guard<std::mutex> lock(m_stateLock);
            m_phase = Phase::Confirmed;
        }
        if (!SendClientCapabilities()) return FailToAnswer("rdpdr: Client Core Capability Response: not sent");
        // With a logon packet to come, this first list holds just the devices wanted before logon
        // and OnUserLoggedOn sends the rest. With the flag at 0 everything goes now. The server's
        // capabilities must therefore have been read before this point for the flag to count.
        if (SendDeviceListAnnounce(m_userLoggedOnExpected)) return 1;
        return FailToAnswer("rdpdr: Client Device List Announce Request: not sent");
    }
    case PacketId::ServerCapability:
        return OnServerCapability(&in, static_cast<unsigned>(in.remaining()));
    case PacketId::UserLoggedOn:
        return OnUserLoggedOn();
    case PacketId::DeviceReply: {
        if (!in.has(8)) return Fail("rdpdr: Server Device Announce Response: ResultCode cut short");
        const uint32_t deviceId = in.in_uint32_le();
        const uint32_t resultCode = in.in_uint32_le();
        return OnServerDeviceReply(deviceId, resultCode);
    }
    case PacketId::DeviceIORequest:
        return OnDeviceIORequest(&in, static_cast<unsigned>(in.remaining()));
    default:
        RdpTrace::print(1, "rdpdr: unexpected core packet 0x%04X\n", packetId);
        return Fail("rdpdr: Shared Header: PacketId");
    }
}

int CDeviceVChannel::OnServerCapability(RdpReader* pdu, unsigned length) {
    if (!pdu || !pdu->has(length)) return Fail("rdpdr: Server Core Capability Request: cut short");
    RdpReader in(pdu->p, length);
    if (!in.has(4)) return Fail("rdpdr: Server Core Capability Request: numCapabilities cut short");
    const uint16_t count = in.in_uint16_le();
    in.in_uint16_le();  // Padding
    for (unsigned i = 0; i < count; ++i) {
        if (!in.has(8)) return Fail("rdpdr: Server Core Capability Request: numCapabilities beyond the sets");
        // Reads the set's header through a copy, so the main cursor stays at the start of the set.
        // CapabilityLength includes the 8 header bytes, so skipping setLength from there lands on
        // the next set. A general set of 44 bytes leaves a body of 36.
        RdpReader set = in;
        const uint16_t type = set.in_uint16_le();
        const uint16_t setLength = set.in_uint16_le();
        set.in_uint32_le();  // Version
        // Each set is walked by its own length; one that claims less than its header or more than
        // arrived is malformed.
        if (setLength < 8 || !in.has(setLength)) return Fail("rdpdr: Capability Header: CapabilityLength");
        RdpReader body(set.p, static_cast<size_t>(setLength - 8));
        in.in_skip(setLength);
        if (type != kCapGeneral) continue;
        body.in_skip(20);  // osType, osVersion, protocol versions, ioCode1, ioCode2
        const uint32_t extendedPdu = body.in_uint32_le();
        // extendedPDU lies 20 bytes into the body. A general set too short to reach it leaves the
        // reader not ok, which counts as no logon packet expected rather than as an error.
        m_userLoggedOnExpected = body.ok() && (extendedPdu & kUserLoggedOnPdu) ? 1 : 0;
    }
    return 1;
}

int CDeviceVChannel::OnUserLoggedOn() {
    // Some servers send it before the capability exchange; any time after the client name is fine.
    if (getPhase() == Phase::WaitingForAnnounce) return 1;
    // Passing 0 lifts the before-logon filter. Devices already connected or announced are left
    // out, so a repeated logon packet does not offer them twice; with nothing left to offer, a
    // list with a count of 0 still goes out.
    return SendDeviceListAnnounce(0) ? 1 : FailToAnswer("rdpdr: Client Device List Announce Request: not sent");
}

// A reply for an id no longer in the table is accepted and ignored. A refused device stays
// unconnected but remains among the announced ids, so later lists on this connection pass it over.
int CDeviceVChannel::OnServerDeviceReply(unsigned deviceId, unsigned resultCode) {
    IVDevice* device = m_devices.Get(deviceId);
    if (device && resultCode == NtStatus::Success) device->SetConnected(1);
    if (device && resultCode != NtStatus::Success) {
        RdpTrace::print(3, "rdpdr: device %u refused with 0x%08X\n", deviceId, resultCode);
    }
    return 1;
}

// Enters the device in the table and sends nothing; the announcement is a separate step. The
// result is 0 for null and for an id that is taken.
int CDeviceVChannel::ConnectDevice(IVDevice* device) { return device ? m_devices.Add(*device) : 0; }

int CDeviceVChannel::DisconnectDevice(IVDevice* device) {
    if (!device) return 0;
    const uint32_t id = device->GetID();
    {
        // SendDeviceListAnnounce holds this lock while it works with device pointers, so the
        // removal waits until a list being built is done with them.
        std::lock_guard<std::mutex> inUse(m_devicesInUse);
        if (!m_devices.Remove(id)) return 0;
    }
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        // Forgetting the id lets a device added later under the same number be announced again.
        m_announced.erase(id);
    }
    // A device becomes connected when the server accepts it. For one that is not, no remove PDU
    // goes out and the result is 0, although its slot is now free.
    if (!device->IsConnected()) return 0;
    device->SetConnected(0);
    return SendDeviceRemove(id);
}

int CDeviceVChannel::SendSmall(const unsigned char* bytes, unsigned length) {
    SendScope lock(*this);
    RdpBuffer* out = getOutBufferWithSize(length);
    if (!out) return 0;
    // Writing goes through a copy of the cursor, so the buffer given to Send still points at the
    // first byte. The other senders that fill a channel buffer do the same.
    RdpBuffer w = *out;
    w.out_copy(bytes, length);
    const int sent = w.ok() ? Send(out, length) : 0;
    FreeOutBuffer(out);
    return sent;
}

// The reply has the same packet id and layout as the server's confirm: 4 header bytes, two 2-byte
// versions and the 4-byte id, 12 in all. The id the server offered is replaced by kClientId, which
// the confirm must then carry.
int CDeviceVChannel::SendClientAnnounceID() {
    unsigned char bytes[12];
    RdpBuffer w(bytes, sizeof(bytes));
    PutHeader(w, PacketId::ClientIdConfirm);
    w.out_uint16_le(1);  // VersionMajor
    w.out_uint16_le(m_serverMinorVersion);
    w.out_uint32_le(kClientId);
    m_clientId = kClientId;
    return SendSmall(bytes, sizeof(bytes));
}

int CDeviceVChannel::SendClientName() {
    RdpString name;
    if (pRdp()) name = pRdp()->getRdpSettings().getHostname();
    const unsigned nameBytes = name.UnicodeByteLength();
    // 4 bytes of header and three 4-byte fields come before the name, so a name of 20 bytes makes
    // a PDU of 36. Without a connection object the name stays empty.
    const unsigned length = 16 + nameBytes;
    SendScope lock(*this);
    RdpBuffer* out = getOutBufferWithSize(length);
    if (!out) return 0;
    RdpBuffer w = *out;
    PutHeader(w, PacketId::ClientName);
    w.out_uint32_le(1);  // UnicodeFlag
    w.out_uint32_le(0);  // CodePage
    w.out_uint32_le(nameBytes);
    w.out_copy(name.ToUnicode(), nameBytes);
    const int sent = w.ok() ? Send(out, length) : 0;
    FreeOutBuffer(out);
    return sent;
}

int CDeviceVChannel::SendClientCapabilities() { return SendSmall(kClientCapabilities, sizeof(kClientCapabilities)); }

// Works in three steps: choose the devices under m_stateLock, write their records while
// m_devicesInUse keeps them in the table, then send with both locks released. m_devicesInUse is
// taken before m_stateLock, and code that needs both must keep that order.
int CDeviceVChannel::SendDeviceListAnnounce(int beforeLogon) {
    std::unique_lock<std::mutex> inUse(m_devicesInUse);
    std::vector<IVDevice*> taking;
    {
        std::lock_guard<std::mutex> lock(m_stateLock);
        for (IVDevice* device : m_devices.Devices()) {
            if (device->IsConnected() || m_announced.count(device->GetID())) continue;
            if (beforeLogon && !device->ShouldBeConnectendBeforeUserLogin()) continue;
            taking.push_back(device);
        }
    }
    // The 8 bytes hold the header and DeviceCount. Three devices give 4808 bytes, and no devices
    // still leave room for an empty list.
    const size_t capacity = kDeviceRecordRoom * taking.size() + 8;
    std::unique_ptr<unsigned char[]> bytes(new (std::nothrow) unsigned char[capacity]);
    if (!bytes) return 0;
    RdpBuffer w(bytes.get(), capacity);
    PutHeader(w, PacketId::DeviceListAnnounce);
    // A second cursor left standing on DeviceCount, so the number can be written once it is known
    // how many records were made.
    RdpBuffer countField = w;
    w.out_uint32_le(0);  // DeviceCount, filled in below
    std::vector<uint32_t> written;
    for (IVDevice* device : taking) {
        // size goes in as the room left and comes back as the length of the record; the loop
        // itself then moves the cursor past it. A device that fails or does not fit ends the loop,
        // so it and those after it stay unannounced and can go into a later list.
        unsigned size = static_cast<unsigned>(w.remaining());
        if (!device->SerializeInfo(&w, &size) || size > w.remaining()) break;
        w.in_skip(size);
        written.push_back(device->GetID());
    }
    // DeviceCount counts the records that follow, not the devices that were meant to.
    countField.out_uint32_le(static_cast<uint32_t>(written.size()));
    // No device pointer is used below, just the ids in written. Releasing the lock here keeps a
    // slow send from holding up DisconnectDevice.
    inUse.unlock();
    const unsigned length = static_cast<unsigned>(w.p - bytes.get());
    RdpBuffer pdu(bytes.get(), length);
    if (!Send(&pdu, length)) return 0;
    std::lock_guard<std::mutex> lock(m_stateLock);
    // Ids are noted after the send has succeeded, so devices of a list that did not go out are
    // chosen again next time.
    m_announced.insert(written.begin(), written.end());
    return 1;
}

// Announces one device whether or not it was announced before. Since m_devicesInUse is not taken
// here, the caller must keep the device alive throughout the call. The buffer leaves 1600 bytes
// for the record, and a larger one gives 0 with nothing sent.
int CDeviceVChannel::SendDeviceAnnounce(IVDevice* device) {
    if (!device) return 0;
    unsigned char bytes[kDeviceRecordRoom + 8];
    RdpBuffer w(bytes, sizeof(bytes));
    PutHeader(w, PacketId::DeviceListAnnounce);
    w.out_uint32_le(1);
    unsigned size = static_cast<unsigned>(w.remaining());
    if (!device->SerializeInfo(&w, &size) || size > w.remaining()) return 0;
    const unsigned length = 8 + size;
    if (!SendSmall(bytes, length)) return 0;
    std::lock_guard<std::mutex> lock(m_stateLock);
    m_announced.insert(device->GetID());
    return 1;
}

int CDeviceVChannel::SendDeviceRemove(unsigned deviceId) {
    unsigned char bytes[12];
    RdpBuffer w(bytes, sizeof(bytes));
    PutHeader(w, PacketId::DeviceListRemove);
    w.out_uint32_le(1);  // DeviceCount
    w.out_uint32_le(deviceId);
    return SendSmall(bytes, sizeof(bytes));
}

// Ends one server request, matched by completionId. The fixed part is 20 bytes: header, device id,
// completion id, status and one last field. That field is the data length when data follows, else
// the given value with zero padding after it, so no data and a padding of 4 make 24 bytes.
int CDeviceVChannel::SendDeviceIOCompletion(unsigned deviceId, unsigned completionId, unsigned ioStatus,
                                            unsigned value, RdpBuffer* data, unsigned dataLength,
                                            unsigned padding) {
    if (dataLength && (!data || !data->has(dataLength))) return 0;
    // The sum is made in 64 bits because in 32 it could wrap: a dataLength of 0xFFFFFFF0 plus 20
    // would come out as 4 and yield a tiny buffer. The limit also keeps the length within a signed
    // int.
    const uint64_t wanted = 20ull + dataLength + padding;
    if (wanted > 0x7FFFFFFF) return 0;
    const unsigned length = static_cast<unsigned>(wanted);
    SendScope lock(*this);
    RdpBuffer* out = getOutBufferWithSize(length);
    if (!out) return 0;
    RdpBuffer w = *out;
    PutHeader(w, PacketId::DeviceIOCompletion);
    w.out_uint32_le(deviceId);
    w.out_uint32_le(completionId);
    w.out_uint32_le(ioStatus);
    if (dataLength) {
        w.out_uint32_le(dataLength);
        w.out_copy(data->p, dataLength);
    } else {
        w.out_uint32_le(value);
        w.out_fill(0, padding);
    }
    const int sent = w.ok() ? Send(out, length) : 0;
    FreeOutBuffer(out);
    return sent;
}

// Reads the header common to all requests, finds the device, then reads the fields of the
// particular request and calls the matching device method. What that method returns is not looked
// at, so a failing device operation does not end the channel. Malformed headers and unknown
// function codes do go to Fail.
int CDeviceVChannel::OnDeviceIORequest(RdpReader* pdu, unsigned length) {
    if (!pdu || !pdu->has(length)) return Fail("rdpdr: Device I/O Request: cut short");
    RdpReader in(pdu->p, length);
    tagDR_DEVICE_IOREQUEST header;
    if (!ReadDeviceIORequest(in, header)) {
        RdpTrace::print(1, "rdpdr: Device I/O Request of %u bytes\n", length);
        return Fail("rdpdr: Device I/O Request: DeviceId to MinorFunction cut short");
    }
    IVDevice* device = m_devices.Get(header.DeviceId);
    // A request can cross with the removal of its device, so an unknown id is passed over without
    // a completion.
    if (!device) return 1;
    // A request too short for its own fields is answered, not read past its end.
    auto refuse = [&]() {
        SendDeviceIOCompletion(header.DeviceId, header.CompletionId, NtStatus::InvalidParameter, 0, nullptr, 0, 0);
        return 1;
    };
    switch (header.MajorFunction) {
    case DeviceMajor::Create: {
        tagDR_CREATE_REQ r;
        // Copies the common header into the base part of the request; the read that follows takes
        // just the remaining fields from the cursor. The other cases are built the same way.
        static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
        if (!ReadCreateRequest(in, r)) return refuse();
        // The cursor now stands behind the fixed fields, at the variable part of the request. The
        // reader is a local of this call, so the device must not keep the pointer after it
        // returns.
        device->CreateWithRequest(r, &in);
        return 1;
    }
    case DeviceMajor::Close: {
        tagDR_CLOSE_REQ r;
        static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
        // Close takes nothing beyond the common header, so there is no further read that could
        // come up short.
        device->CloseWithRequest(r);
        return 1;
    }
    case DeviceMajor::Read: {
        tagDR_READ_REQ r;
        static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
        if (!ReadReadRequest(in, r)) return refuse();
        device->ReadWithRequest(r);
        return 1;
    }
    case DeviceMajor::Write: {
        tagDR_WRITE_REQ r;
        static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
        if (!ReadWriteRequest(in, r)) return refuse();
        device->WriteWithRequest(r, &in);
        return 1;
    }
    case DeviceMajor::QueryInformation: {
        tagDR_DRIVE_QUERY_INFORMATION_REQ r;
        static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
        if (!ReadInformationRequest(in, r, false)) return refuse();
        device->QueryInformationWithRequest(r);
        return 1;
    }
    case DeviceMajor::SetInformation: {
        tagDR_DRIVE_SET_INFORMATION_REQ r;
        static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
        // Of the four information requests this is the one read with true and handed the reader,
        // from which the device takes the new values.
        if (!ReadInformationRequest(in, r, true)) return refuse();
        device->SetInformationWithRequest(r, &in);
        return 1;
    }
    case DeviceMajor::QueryVolumeInformation: {
        tagDR_DRIVE_QUERY_VOLUME_INFORMATION_REQ r;
        static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
        if (!ReadInformationRequest(in, r, false)) return refuse();
        device->QueryVolumeInformationWithRequest(r);
        return 1;
    }
    case DeviceMajor::SetVolumeInformation: {
        tagDR_DRIVE_SET_VOLUME_INFORMATION_REQ r;
        static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
        if (!ReadInformationRequest(in, r, false)) return refuse();
        device->SetVolumeInformationWithRequest(r);
        return 1;
    }
    case DeviceMajor::DirectoryControl:
        // Directory control is the one major function whose minor function selects the request, as
        // the two have different fields and different device methods.
        if (header.MinorFunction == DeviceMinor::QueryDirectory) {
            tagDR_DRIVE_QUERY_DIRECTORY_REQ r;
            static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
            if (!ReadQueryDirectoryRequest(in, r)) return refuse();
            device->QueryDirectoryWithRequest(r, &in);
            return 1;
        }
        if (header.MinorFunction == DeviceMinor::NotifyChangeDirectory) {
            tagDR_DRIVE_NOTIFY_CHANGE_DIRECTORY_REQ r;
            static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
            if (!ReadNotifyChangeRequest(in, r)) return refuse();
            device->NotifyDirectoryChangeWithRequest(r);
            return 1;
        }
        RdpTrace::print(1, "rdpdr: directory control minor %u\n", header.MinorFunction);
        return Fail("rdpdr: Device I/O Request: MinorFunction of a directory control");
    case DeviceMajor::DeviceControl: {
        tagDR_CONTROL_REQ r;
        static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
        if (!ReadControlRequest(in, r)) return refuse();
        device->DeviceControlWithRequest(r);
        return 1;
    }
    case DeviceMajor::LockControl: {
        tagDR_DRIVE_LOCK_REQ r;
        static_cast<tagDR_DEVICE_IOREQUEST&>(r) = header;
        if (!ReadLockRequest(in, r)) return refuse();
        device->DeviceLockWithRequest(r);
        return 1;
    }
    case DeviceMajor::FlushBuffers:
    case DeviceMajor::Shutdown:
    case DeviceMajor::Cleanup:
        // Announced in our capabilities: answered so that no server request waits for ever.
        SendDeviceIOCompletion(header.DeviceId, header.CompletionId, NtStatus::Success, 0, nullptr, 0, 0);
        return 1;
    case DeviceMajor::QuerySecurity:
    case DeviceMajor::SetSecurity:
        // Security requests get a refusal as their completion, so the server has its answer and
        // the session goes on.
        SendDeviceIOCompletion(header.DeviceId, header.CompletionId, NtStatus::NotSupported, 0, nullptr, 0, 0);
        return 1;
    default:
        RdpTrace::print(1, "rdpdr: major function %u\n", header.MajorFunction);
        return Fail("rdpdr: Device I/O Request: MajorFunction");
    }
}

}  // namespace VChannel
}  // namespace RDP
