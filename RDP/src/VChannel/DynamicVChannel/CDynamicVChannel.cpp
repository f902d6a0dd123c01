#include "VChannel/DynamicVChannel/CDynamicVChannel.h"

#include <cstring>
#include <new>

#include "PAL/RdpTrace.h"
#include "Session/CChannelManager.h"
#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/CRdpConnecter.h"
#include "Utils/RdpString.h"
#include "VChannel/DynamicVChannel/DynvcPdus.h"
#include "VChannel/TouchInput/CRdpVirtualInputDVChannel.h"

namespace RDP {
namespace VChannel {

namespace {

const uint32_t kCreationFailed = 0xFFFFFFFF;
// Version 2 adds only the server's priority charges, which a client may ignore; version 3 adds
// compression and soft-sync, which we do not speak.
const uint16_t kHighestVersion = 2;
// Header byte and the widest id: 5 bytes in front of every DYNVC_DATA payload.
const unsigned kMaxDataHeader = 1 + 4;

}  // namespace

const char* const CDynamicVChannel::kInputChannelName = "Microsoft::Windows::RDS::Input";

CDynamicVChannel::CDynamicVChannel(CRdpConnecter* connecter) : CVChannel(connecter) {
    setChannelDef("drdynvc", OptionCompress);
    InitChannelsArray();
}

CDynamicVChannel::~CDynamicVChannel() { EmptyChannelsArray(); }

void CDynamicVChannel::ResetState() {
    CVChannel::ResetState();
    // Only the messages: deleting the channels would wait for the touch thread, which may be waiting
    // for the socket mutex the caller holds.
    m_records.clear();
}

int CDynamicVChannel::OnData(RdpReader* pdu, unsigned size) {
    if (!pdu || !pdu->has(1)) {
        RdpTrace::print(1, "drdynvc: empty PDU\n");
        return Fail("drdynvc: DRDYNVC header: Cmd cut short");
    }
    RdpReader in(pdu->p, size < pdu->remaining() ? size : pdu->remaining());
    const uint8_t cmd = in.peek_uint8() & 0xF0;
    switch (cmd) {
        case DynvcCmd::Create:
            return ProcessChannelCreate(&in);
        case DynvcCmd::DataFirst:
        case DynvcCmd::Data:
            return ProcessData(&in);
        case DynvcCmd::Close:
            return ProcessChannelClose(&in);
        case DynvcCmd::Capabilities:
            return ProcessCapabilitesNegotiation(&in);
        default:
            RdpTrace::print(1, "Unknown DYNVC message command 0x%x\n", cmd >> 4);
            return Fail("drdynvc: DRDYNVC header: Cmd");
    }
}

int CDynamicVChannel::ProcessCapabilitesNegotiation(RdpReader* pdu) {
    DynvcCapsRequest request;
    if (!ReadCapsRequest(*pdu, request)) {
        RdpTrace::print(1, "DYNVC_CAPS: PDU too short\n");
        return Fail("drdynvc: DYNVC_CAPS: Version cut short");
    }
    // The answer names the highest version both sides speak: some servers close the layer when a
    // client answers their version 2 with version 1.
    const uint16_t version = request.version < kHighestVersion ? 1 : kHighestVersion;
    if (request.version != version)
        RdpTrace::print(3, "Dynamic channel capabilities version=%d answered with version %d\n", request.version,
                        version);
    // A capability request opens the layer on a new connection: the channels of the one before are
    // gone with it. Done here on the layer's thread rather than in ResetState, which runs under the
    // socket mutex where waiting for the touch thread could deadlock.
    if (!m_channels.empty() || !m_records.empty() || !m_closing.empty()) ReInitChannelsArray();
    const unsigned char answer[4] = {DynvcCmd::Capabilities, 0, static_cast<unsigned char>(version), 0};
    return SendControl(answer, sizeof answer) ? 1 : FailToAnswer("drdynvc: DYNVC_CAPS_RSP: not sent");
}

int CDynamicVChannel::ProcessChannelCreate(RdpReader* pdu) {
    DynvcCreateRequest request;
    if (!ReadCreateRequest(*pdu, request)) return Fail("drdynvc: DYNVC_CREATE_REQ: ChannelName without its NUL");
    RdpTrace::print(6, "Request to create dynamic channel %s with id %u (0x%08x)\n", request.channelName.c_str(),
                    request.channelId, request.channelId);
    RdpString name(request.channelName.c_str());
    const int created = CreateChannel(name, request.channelId);
    RdpTrace::print(6, "Channel %s was %screated\n", request.channelName.c_str(), created ? "" : "not ");
    if (!SendCreateResponse(request.channelId, created ? 0 : kCreationFailed))
        return FailToAnswer("drdynvc: DYNVC_CREATE_RSP: not sent");
    if (!created) return 1;
    CDVChannel* channel = getChannel(request.channelId);
    return channel && channel->OnCreated() ? 1 : Fail("drdynvc: DYNVC_CREATE_REQ: the channel did not start");
}

int CDynamicVChannel::CreateChannel(RdpString& name, unsigned id) {
    if (m_channels.count(id) || m_records.count(id) || m_closing.count(id)) {
        RdpTrace::print(1, "Cannot set chanId to %s as channel id %u is already assigned.\n", name.ToUtf8(), id);
        return 0;
    }
    if (m_channels.size() + m_closing.size() >= kMaxChannels) {
        RdpTrace::print(1, "Cannot create channel %s: %u channels are open\n", name.ToUtf8(), kMaxChannels);
        return 0;
    }
    std::unique_ptr<CDVChannel> channel = NewChannel(name.ToUtf8(), id);
    if (!channel) return 0;
    m_channels[id] = std::move(channel);
    return 1;
}

std::unique_ptr<CDVChannel> CDynamicVChannel::NewChannel(const std::string& name, unsigned id) {
    if (name != kInputChannelName) return nullptr;
    // One touch source at a time: a second input channel would feed a second touch manager.
    if (m_inputChannel) return nullptr;
    CRdpConnecter* connecter = pRdp();
    if (!connecter) return nullptr;
    CRdpAdvancedSettings& advanced = connecter->getRdpSettings().getRdpAdvancedSettings();
    IVirtualInput* platform = advanced.getVirtualInputManager();
    if (!advanced.hasVirtualInputRedirection() || !platform) return nullptr;
    std::unique_ptr<CRdpVirtualInputDVChannel> input(new CRdpVirtualInputDVChannel(connecter, id));
    input->setPlatformManager(*platform);
    m_inputChannel = input.get();
    return std::unique_ptr<CDVChannel>(input.release());
}

int CDynamicVChannel::ProcessData(RdpReader* pdu) {
    DynvcData data;
    const bool first = pdu->has(1) && (pdu->peek_uint8() & 0xF0) == DynvcCmd::DataFirst;
    if (!ReadData(*pdu, data)) {
        RdpTrace::print(1, "DYNVC_DATA: PDU too short\n");
        return Fail(first ? "drdynvc: DYNVC_DATA_FIRST: ChannelId or Length cut short"
                          : "drdynvc: DYNVC_DATA: ChannelId cut short");
    }
    const unsigned id = data.channelId;
    if (!m_channels.count(id)) {
        if (m_closing.count(id)) {
            RdpTrace::print(7, "Channel %u: closed by us; %zu bytes dropped\n", id, data.fragment.remaining());
            return 1;
        }
        RdpTrace::print(1, "Dynamic channel with id 0x%08x is not registered\n", id);
        return Fail(first ? "drdynvc: DYNVC_DATA_FIRST: ChannelId not open"
                          : "drdynvc: DYNVC_DATA: ChannelId not open");
    }
    const int result = data.first ? ProcessDataFirst(data) : ProcessNextData(data);
    // The connection ends on a refused PDU: the message in progress gives its bytes back now.
    if (!result) m_records.erase(id);
    return result;
}

int CDynamicVChannel::ProcessDataFirst(const DynvcData& data) {
    const unsigned id = data.channelId;
    const size_t fragment = data.fragment.remaining();
    if (data.length > kMaxMessageLength) {
        RdpTrace::print(1, "Channel %u: DYNVC_DATA_FIRST Length %u is above %u\n", id, data.length, kMaxMessageLength);
        return Fail("drdynvc: DYNVC_DATA_FIRST: Length above the longest message taken");
    }
    if (fragment > data.length) {
        RdpTrace::print(1, "Channel %u: DYNVC_DATA_FIRST carries %zu bytes of a %u-byte message\n", id, fragment,
                        data.length);
        return Fail("drdynvc: DYNVC_DATA_FIRST: Length below its Data");
    }
    if (m_records.count(id)) {
        RdpTrace::print(1,
                        "Cannot buffer channel data for channel 0x%08x when the previous data was not received "
                        "completely!\n",
                        id);
        return Fail("drdynvc: DYNVC_DATA_FIRST: ChannelId of a message not yet complete");
    }
    if (fragment == data.length) {
        RdpTrace::print(7, "Channel %u: received complete DYNVC_CMD_DATAFIRST (%zu bytes)\n", id, fragment);
        return Deliver(id, data.fragment);
    }
    // Reserved as the fragments come, never as Length claims.
    CChannelManager* manager = pRdp() ? pRdp()->getChannelManager() : nullptr;
    InBuffer message(Utils::CGrowableBuffer::Create(data.length, manager ? manager->shareBudget() : nullptr));
    if (!message) return CloseUnheld(id, data.length);
    int result = 1;
    if (!Append(id, *message, data.fragment, result)) return result;
    m_records[id] = std::move(message);
    RdpTrace::print(7, "Channel %u: created new channel data buffer, added fragment of %zu bytes, filled %zu out "
                    "of %u bytes, IsFull: %d\n", id, fragment, fragment, data.length, 0);
    return 1;
}

int CDynamicVChannel::ProcessNextData(const DynvcData& data) {
    const unsigned id = data.channelId;
    RdpTrace::print(7, "Channel %u: got DYNVC_CMD_DATA (%zu bytes)\n", id, data.fragment.remaining());
    auto record = m_records.find(id);
    if (record == m_records.end()) return Deliver(id, data.fragment);
    Utils::CGrowableBuffer& open = *record->second;
    int result = 1;
    if (!Append(id, open, data.fragment, result)) return result;
    RdpTrace::print(7, "Channel %u: added buffer fragment %zu bytes, filled %zu out of %zu bytes, IsFull: %d\n", id,
                    data.fragment.remaining(), open.getSize(), open.getLimit(), open.getSize() == open.getLimit());
    if (open.getSize() < open.getLimit()) return 1;
    // Handed over whole; its bytes stay in the budget until the channel is done with them.
    InBuffer message = std::move(record->second);
    m_records.erase(record);
    return Deliver(id, message->data);
}

bool CDynamicVChannel::Append(unsigned id, Utils::CGrowableBuffer& message, const RdpReader& fragment, int& result) {
    const size_t length = message.getLimit();
    const Utils::CGrowableBuffer::Result appended = message.Append(fragment.p, fragment.remaining());
    switch (appended) {
        case Utils::CGrowableBuffer::Result::Ok:
            return true;
        case Utils::CGrowableBuffer::Result::PastLimit:
            RdpTrace::print(1, "Channel %u: a %zu-byte fragment runs past the %zu-byte message\n", id,
                            fragment.remaining(), length);
            result = Fail("drdynvc: DYNVC_DATA: Data past the DYNVC_DATA_FIRST Length");
            return false;
        case Utils::CGrowableBuffer::Result::NoBudget:
        case Utils::CGrowableBuffer::Result::Stopped:
        case Utils::CGrowableBuffer::Result::NoMemory:
            break;
    }
    result = CloseUnheld(id, static_cast<uint32_t>(length));
    // Refused because the session stops: its end is decided (or asked for by the client), and a close
    // that can no longer go out is no failure of this message.
    if (appended == Utils::CGrowableBuffer::Result::Stopped) result = 1;
    return false;
}

int CDynamicVChannel::CloseUnheld(unsigned id, uint32_t length) {
    // The channel cannot go on with a message missing; the session can without the channel. Closed
    // with a close of our own, which the server answers with its close: what it sent on the channel
    // before it saw ours is dropped until then.
    CChannelManager* manager = pRdp() ? pRdp()->getChannelManager() : nullptr;
    RdpTrace::print(1, "Channel %u: no room for a %u-byte message (channel messages hold %u of %u bytes); closed\n",
                    id, length, manager ? manager->getBudget().getInUse() : 0,
                    manager ? manager->getBudget().getLimit() : 0);
    DeleteChannel(id);
    m_closing.insert(id);
    return SendClose(id) ? 1 : FailToAnswer("drdynvc: DYNVC_CLOSE: not sent");
}

int CDynamicVChannel::Deliver(unsigned id, RdpReader message) {
    const unsigned length = static_cast<unsigned>(message.remaining());
    RdpTrace::print(7, "Channel %u: Got message of size %u\n", id, length);
    RdpTrace::hexdump(10, message.p, length);
    CDVChannel* channel = getChannel(id);
    // A channel that refuses names its own reason first.
    if (channel && channel->OnData(&message, length)) return 1;
    return Fail("drdynvc: DYNVC_DATA: Data refused by its channel");
}

int CDynamicVChannel::ProcessChannelClose(RdpReader* pdu) {
    DynvcClose request;
    if (!ReadClose(*pdu, request)) return Fail("drdynvc: DYNVC_CLOSE: ChannelId cut short");
    const bool open = m_channels.count(request.channelId) != 0;
    DeleteChannel(request.channelId);
    // The answer to a close of ours: the id is the server's to give again.
    m_closing.erase(request.channelId);
    // The close is answered with a close of our own; ids we never opened need no answer.
    if (!open || SendClose(request.channelId)) return 1;
    return FailToAnswer("drdynvc: DYNVC_CLOSE: not sent");
}

void CDynamicVChannel::DeleteChannel(unsigned id) {
    auto channel = m_channels.find(id);
    if (channel != m_channels.end()) {
        channel->second->OnClosed();
        if (channel->second.get() == static_cast<const CDVChannel*>(m_inputChannel)) m_inputChannel = nullptr;
        m_channels.erase(channel);
    }
    m_records.erase(id);
}

CDVChannel* CDynamicVChannel::getChannel(unsigned id) const {
    auto channel = m_channels.find(id);
    return channel == m_channels.end() ? nullptr : channel->second.get();
}

void CDynamicVChannel::InitChannelsArray() {
    m_channels.clear();
    m_records.clear();
    m_closing.clear();
    m_inputChannel = nullptr;
}

void CDynamicVChannel::EmptyChannelsArray() {
    // One by one, so a channel's OnClosed still finds the others in place.
    while (!m_channels.empty()) DeleteChannel(m_channels.begin()->first);
    m_records.clear();
}

void CDynamicVChannel::ReInitChannelsArray() {
    EmptyChannelsArray();
    InitChannelsArray();
}

void CDynamicVChannel::CloseChannels() {
    for (auto& channel : m_channels) channel.second->OnClosed();
}

int CDynamicVChannel::SendCreateResponse(unsigned id, uint32_t status) {
    unsigned char answer[1 + 4 + 4];
    RdpBuffer out(answer, sizeof answer);
    const unsigned code = VarNumberCode(id);
    out.out_uint8(static_cast<uint8_t>(DynvcCmd::Create | code));
    WriteVarNumber(out, code, id);
    out.out_uint32_le(status);
    return SendControl(answer, static_cast<unsigned>(out.p - answer));
}

int CDynamicVChannel::SendClose(unsigned id) {
    unsigned char answer[1 + 4];
    RdpBuffer out(answer, sizeof answer);
    const unsigned code = VarNumberCode(id);
    out.out_uint8(static_cast<uint8_t>(DynvcCmd::Close | code));
    WriteVarNumber(out, code, id);
    return SendControl(answer, static_cast<unsigned>(out.p - answer));
}

int CDynamicVChannel::SendControl(const unsigned char* bytes, unsigned length) {
    SendScope lock(*this);
    RdpBuffer* out = getOutBufferWithSize();
    if (!out || !out->out_copy(bytes, length)) return 0;
    RdpReader pdu(out->p - length, length);
    return Send(&pdu, length);
}

int CDynamicVChannel::SendOnChannel(const CDVChannel& channel, const CDVChannelBuffer& buffer, unsigned length) {
    unsigned char* payload = buffer.getPayloadStart();
    if (!payload || length > buffer.getPayloadRoom()) return 0;
    const unsigned id = channel.getChannelId();
    const unsigned code = VarNumberCode(id);
    const unsigned idSize = VarNumberSize(code);
    // The fragments of one message leave together.
    SendScope lock(*this);
    if (length <= CDVChannelBuffer::kPayloadRoom) {
        const unsigned header = 1 + idSize;
        RdpBuffer out(payload - header, header);
        out.out_uint8(static_cast<uint8_t>(DynvcCmd::Data | code));
        WriteVarNumber(out, code, id);
        RdpBuffer pdu(payload - header, header + length);
        return Send(&pdu, header + length);
    }

    const unsigned sp = length < 0xFFFF ? 1 : 2;
    const unsigned header = 1 + idSize + VarNumberSize(sp);
    RdpBuffer out(payload - header, header);
    out.out_uint8(static_cast<uint8_t>(DynvcCmd::DataFirst | sp << 2 | code));
    WriteVarNumber(out, code, id);
    WriteVarNumber(out, sp, length);
    const unsigned first = length < CDVChannelBuffer::kSize - header ? length : CDVChannelBuffer::kSize - header;
    RdpBuffer pdu(payload - header, header + first);
    if (!Send(&pdu, header + first)) {
        RdpTrace::print(1, "Failed to send first data chunk on Dynamic VChannel %u\n", id);
        return 0;
    }
    std::unique_ptr<unsigned char[]> chunk(new (std::nothrow) unsigned char[CDVChannelBuffer::kSize]);
    if (!chunk) return 0;
    const unsigned dataHeader = 1 + idSize;
    static_assert(kMaxDataHeader <= CDVChannelBuffer::kHeaderRoom, "header room");
    for (unsigned done = first; done < length;) {
        const unsigned room = CDVChannelBuffer::kSize - dataHeader;
        const unsigned part = length - done < room ? length - done : room;
        RdpBuffer next(chunk.get(), CDVChannelBuffer::kSize);
        next.out_uint8(static_cast<uint8_t>(DynvcCmd::Data | code));
        WriteVarNumber(next, code, id);
        next.out_copy(payload + done, part);
        RdpBuffer fragment(chunk.get(), dataHeader + part);
        if (!Send(&fragment, dataHeader + part)) {
            RdpTrace::print(1, "Failed to send data chunk on Dynamic VChannel %u\n", id);
            return 0;
        }
        done += part;
    }
    return 1;
}

}  // namespace VChannel
}  // namespace RDP
