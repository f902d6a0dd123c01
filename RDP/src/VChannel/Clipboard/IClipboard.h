#pragma once
// IClipboard: what the clipboard channel needs of the device's clipboard. The notifications are
// called by the channel as server PDUs arrive; the senders have default bodies that write the
// matching PDU through the channel, so a platform overrides only what it changes.
//
// Threads: notifications on "clipboard_loop" (OnSelectionBuffering on the receive thread); senders
// on the caller's thread, each under the channel's send lock.
#include "Utils/RdpBuffer.h"
#include "Utils/RdpString.h"
#include "VChannel/Clipboard/CClipboardFormats.h"

namespace RDP {

namespace VChannel {
class CClipboardVChannel;
}

class IClipboard {
public:
    virtual ~IClipboard() {}

    // Sets the client capabilities the channel then announces.
    virtual int OnMonitorReady() = 0;
    virtual void SetClientCapabilities(unsigned flags);
    virtual int SetTempDirectory(RdpString directory);
    // Sends an empty format list.
    virtual void ClearFormatList();
    virtual int OnFormatList(CClipboardFormats& serverList) = 0;
    virtual int SendFormatList(CClipboardFormats& list);
    // Announces the device's first clipboard; by default an empty list.
    virtual int OnInitiallFormats();
    virtual int OnFormatListFailed() = 0;
    virtual int SendFormatListFailed();
    virtual int GetClientSelection(unsigned formatId) = 0;
    virtual int SendSelection(RdpReader* data, unsigned length);
    virtual int GetServerSelection(unsigned formatId);
    virtual int OnSelection(const RdpReader* data, unsigned length) = 0;
    virtual void OnSelectionBuffering() {}
    virtual int OnSelectionFailed() = 0;
    virtual int SendSelectionFailed();
    virtual int OnFileContentsFailed(unsigned streamId) = 0;
    virtual int SendFileContentsFailed(unsigned streamId);
    virtual int OnFileSize(unsigned streamId, RdpReader* size) = 0;
    virtual int GetClientFileSize(unsigned streamId, unsigned lindex) = 0;
    virtual int GetServerFileSize(unsigned streamId, unsigned lindex);
    // Sends the 8 bytes of a 64-bit size.
    virtual int SendFileSize(unsigned streamId, RdpReader* size);
    virtual int OnFileContents(unsigned streamId, RdpReader* data, unsigned length) = 0;
    virtual int GetServerFileContents(unsigned streamId, unsigned lindex, unsigned nPositionLow,
                                      unsigned nPositionHigh, unsigned cbRequested);
    virtual int GetClientFileContents(unsigned streamId, unsigned lindex, unsigned nPositionLow,
                                      unsigned nPositionHigh, unsigned cbRequested) = 0;
    virtual int SendFileContents(unsigned streamId, RdpReader* data, unsigned length);

    // Written by the channel's setPlatformManager; the default senders send nothing (0) before it.
    void setChannel(VChannel::CClipboardVChannel* channel) { m_channel = channel; }
    VChannel::CClipboardVChannel* getChannel() const { return m_channel; }

protected:
    VChannel::CClipboardVChannel* m_channel = nullptr;
};

}  // namespace RDP
