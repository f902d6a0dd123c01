// CRdpConnecter: the static channels of a connection and the sending side of channel data.
#include "Graphics/CRdpGraphics.h"
#include "PAL/RdpTrace.h"
#include "Session/CChannelManager.h"
#include "Session/CRdpConnecter.h"
#include "Session/CVChannel.h"
#include "Session/IRdpSocket.h"
#include "Session/RdpPacket/VChannelData.h"
#include "Utils/CEventLoopManager.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "VChannel/Device/CDeviceVChannel.h"
#include "VChannel/DynamicVChannel/CDynamicVChannel.h"
#include "VChannel/Seamless/CSeamlessVChannel.h"
#include "VChannel/Seamless/ISeamlessWindow.h"
#include "VChannel/Sound/CSoundVChannel.h"
#include "VChannel/UniversalPrinter/CUniversalPrinterInVChannel.h"
#include "VChannel/UniversalPrinter/CUniversalPrinterOutVChannel.h"

namespace RDP {

namespace {

const unsigned kGraphicsQueueLimit = 12;
const unsigned kSeamlessQueueLimit = 10;
const unsigned kPrinterQueueLimit = 10;

}  // namespace

int CRdpConnecter::SendOnChannel(const CVChannel& channel, const RdpReader* data, unsigned length) {
    // The connection the message is for, taken before the wait for the channel: one that a
    // redirection or a reconnect ends meanwhile gets none of its chunks, nor does the next.
    const uint32_t ticket = WriteTicket();
    if (!ticket) {
        RdpTrace::print(3, "Channel \"%.8s\": not sent, the connection takes no more writes\n",
                        channel.getChannelDef().name);
        return 0;
    }
    // One message at a time per channel: its chunks must not interleave with another message's.
    CVChannel::SendScope lock(channel);
    const unsigned short channelId = channel.getChannelId();
    if (channelId == 0) {
        RdpTrace::print(1, "Channel \"%.8s\" has no MCS id yet\n", channel.getChannelDef().name);
        return 0;
    }
    if (length && (!data || !data->has(length))) return 0;

    uint32_t flags = CChannelManager::ChunkFirst;
    if (channel.getChannelDef().options & CVChannel::OptionShowProtocol) flags |= CChannelManager::ChunkShowProtocol;
    RdpReader cursor = data ? *data : RdpBuffer();
    unsigned remaining = length;
    do {
        const unsigned chunk = remaining < CVChannel::kChunkSize ? remaining : CVChannel::kChunkSize;
        remaining -= chunk;
        const uint32_t chunkFlags = remaining == 0 ? (flags | CChannelManager::ChunkLast) : flags;
        RdpPacket::VChannelData pdu(chunkFlags, length, &cursor, chunk);
        if (!pdu.Send(this, channelId, ticket)) {
            if (m_socket && m_socket->IsConnected()) {
                RdpPacket::VChannelData closing(CChannelManager::ChunkFailed, 0, nullptr, 0);
                closing.Send(this, channelId, ticket);
            }
            return 0;
        }
        flags &= ~static_cast<uint32_t>(CChannelManager::ChunkFirst);
        cursor.in_skip(chunk);
    } while (remaining > 0);
    return 1;
}

int CRdpConnecter::SendOnChannel(const CDVChannel& channel, const CDVChannelBuffer& data, unsigned length) {
    // Dynamic channels travel through the multiplexer on "drdynvc".
    return m_dynamicChannel ? m_dynamicChannel->SendOnChannel(channel, data, length) : 0;
}

void CRdpConnecter::setDynamicChannel(VChannel::CDynamicVChannel* layer) {
    // The channel table keeps what it registered, so the first multiplexer stays; a later one is
    // still taken over, and deleted.
    if (!layer || layer == m_dynamicChannel) return;
    if (m_dynamicChannel) {
        delete layer;
        return;
    }
    m_dynamicChannel = layer;
    AddChannel(*layer, nullptr, 0);
}

void CRdpConnecter::CreateLoop(Utils::IEventLoopHandler& handler, const char* loopName, unsigned queueLimit) {
    if (m_eventLoopManager) m_eventLoopManager->CreateEventLoop(queueLimit, loopName, handler);
}

void CRdpConnecter::AddChannel(CVChannel& channel, const char* loopName, unsigned queueLimit) {
    bool registered = false;
    for (unsigned slot = 0; slot < m_channelManager->getCount(); ++slot) {
        if (m_channelManager->getChannel(slot) == &channel) registered = true;
    }
    if (!registered) RegisterStaticChannel(channel);
    if (loopName) CreateLoop(channel, loopName, queueLimit);
}

// Every connection gets new loops; the loops of the previous one were deleted at its end and their
// handlers were left without one, so a channel switched off since handles its messages inline.
// The virtual channels plug in here, in their slot order, each behind its switch:
//   "gfx_loop" (12) for the graphics update processor, always;
//   seamless: "swin" with "sw_loop" (10), then "swout" without a loop;
//   clipboard: "cliprdr" with "clipboard_loop" (10);
//   sound: "rdpsnd" with "rdpsnd_loop" (4), given the platform sound only while audio plays on the client;
//   devices: "rdpdr" with "rdpdr_loop" (10);
//   universal printing with a spooler: "ppout" with "pp_loop" (10), then "ppin".
// Each is created once (AddChannel registers it the first time) and keeps its slot for the life of
// the connection object.
void CRdpConnecter::InitChannels() {
    CreateLoop(*m_graphics, "gfx_loop", kGraphicsQueueLimit);
    CRdpAdvancedSettings& advanced = m_settings.getRdpAdvancedSettings();
    if (advanced.hasSeamlessRedirection()) InitSeamlessChannel();
    if (advanced.hasClipboardRedirection()) {
        if (!m_clipboardChannel) m_clipboardChannel = new VChannel::CClipboardVChannel(this);
        AddChannel(*m_clipboardChannel, "clipboard_loop", 10);
        if (advanced.getClipboardManager()) m_clipboardChannel->setPlatformManager(*advanced.getClipboardManager());
    }
    if (advanced.hasSoundRedirection()) {
        if (!m_soundChannel) m_soundChannel = new VChannel::CSoundVChannel(this);
        AddChannel(*m_soundChannel, "rdpsnd_loop", 4);
        m_soundChannel->setPlatformManager(advanced.getAudioPlaybackMode() == 0 ? advanced.getSoundManager() : nullptr);
    }
    if (advanced.hasDeviceRedirection()) InitDeviceChannel();
    if (advanced.getPrintSpooler() && advanced.getUniversalPrinting() >= 1) InitPrinterChannels();
}

void CRdpConnecter::InitDeviceChannel() {
    if (!m_deviceChannel) m_deviceChannel = new VChannel::CDeviceVChannel(this);
    AddChannel(*m_deviceChannel, "rdpdr_loop", 10);
    if (auto* manager = m_settings.getRdpAdvancedSettings().getDeviceManager())
        m_deviceChannel->setPlatformManager(*manager);
}

void CRdpConnecter::InitSeamlessChannel() {
    if (!m_seamlessChannel) m_seamlessChannel = new VChannel::CSeamlessVChannel(this);
    m_seamlessChannel->ResetStarted();
    AddChannel(m_seamlessChannel->getInChannel(), "sw_loop", kSeamlessQueueLimit);
    AddChannel(m_seamlessChannel->getOutChannel(), nullptr, 0);
    if (ISeamlessWindow* window = m_settings.getRdpAdvancedSettings().getSeamlessWindowManager()) {
        m_seamlessChannel->setWindowManager(window);
        window->m_channel = m_seamlessChannel;
    }
}

void CRdpConnecter::InitPrinterChannels() {
    if (!m_printerInChannel)
        m_printerInChannel = new VChannel::CUniversalPrinterInVChannel(this);
    else
        m_printerInChannel->Reinit();
    if (!m_printerOutChannel) m_printerOutChannel = new VChannel::CUniversalPrinterOutVChannel(this);
    m_printerInChannel->SetPrintSpooler(*m_settings.getRdpAdvancedSettings().getPrintSpooler());
    m_printerInChannel->setSender(m_printerOutChannel);
    AddChannel(*m_printerInChannel, "pp_loop", kPrinterQueueLimit);
    AddChannel(*m_printerOutChannel, nullptr, 0);
}

void CRdpConnecter::DeleteChannels() {
    // The multiplexer first: its channels stop the touch thread, which sends through it.
    delete m_dynamicChannel;
    // Every channel InitChannels made; the channel manager's table only refers to them.
    delete m_seamlessChannel;
    m_seamlessChannel = nullptr;
    delete m_clipboardChannel;
    m_clipboardChannel = nullptr;
    delete m_soundChannel;
    m_soundChannel = nullptr;
    delete m_deviceChannel;
    m_deviceChannel = nullptr;
    m_dynamicChannel = nullptr;
    delete m_printerInChannel;
    m_printerInChannel = nullptr;
    delete m_printerOutChannel;
    m_printerOutChannel = nullptr;
}

int CRdpConnecter::CanDisableKeyboardNotifications() const { return m_seamlessChannel ? 1 : 0; }

int CRdpConnecter::DisableKeyboardNotifications(int disable) {
    // The channel keeps a request made before the server's seamless side started until it starts.
    if (!isInitialized() || !m_seamlessChannel) return 0;
    return m_seamlessChannel->RequestKeyboardControl(disable ? 0 : 1);
}

// The seamless step of a work-area resize: the new work area, no taskbar, position 3.
void CRdpConnecter::SendWorkAreaToSeamless() {
    // Only to a server whose seamless side started: one without it may end the session on the PDU.
    if (!m_seamlessChannel || !m_seamlessChannel->isStarted()) return;
    m_seamlessChannel->SendWorkArea(m_settings.getRdpAdvancedSettings().getWorkAreaRect(), 0, CRdpRect(),
                                    kSwTaskbarPositionNone);
}

}  // namespace RDP
