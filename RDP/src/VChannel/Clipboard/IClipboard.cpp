/*
 * Passes every default sender on to the attached channel's writers and hands back their result, so
 * 0 also covers the time before a channel is set. A data answer and its refusal use one writer,
 * told apart by the first argument: 1 with data, 0 with null and length 0. The requests for a
 * file's size and for its contents likewise share one writer and differ in the flag.
 */
#include "VChannel/Clipboard/IClipboard.h"

#include "VChannel/Clipboard/CClipboardVChannel.h"

namespace RDP {

void IClipboard::SetClientCapabilities(unsigned flags) {
    if (m_channel) m_channel->SetClientCapabilities(flags);
}

int IClipboard::SetTempDirectory(RdpString directory) {
    if (m_channel) m_channel->SetTempDirectory(directory);
    // The result is 1 whatever the channel returned, and also when there is no channel.
    return 1;
}

void IClipboard::ClearFormatList() {
    if (m_channel) m_channel->SendFormatList(nullptr, 0);
}

int IClipboard::SendFormatList(CClipboardFormats& list) { return m_channel ? m_channel->SendFormatList(list) : 0; }

int IClipboard::OnInitiallFormats() { return m_channel ? m_channel->SendFormatList(nullptr, 0) : 0; }

int IClipboard::SendFormatListFailed() { return m_channel ? m_channel->SendFormatListResponse(0) : 0; }

int IClipboard::SendSelection(RdpReader* data, unsigned length) {
    return m_channel ? m_channel->SendFormatDataResponse(1, data, length) : 0;
}

int IClipboard::GetServerSelection(unsigned formatId) {
    return m_channel ? m_channel->SendFormatDataRequest(formatId) : 0;
}

int IClipboard::SendSelectionFailed() { return m_channel ? m_channel->SendFormatDataResponse(0, nullptr, 0) : 0; }

int IClipboard::SendFileContentsFailed(unsigned streamId) {
    return m_channel ? m_channel->SendFileContentsResponse(0, streamId, nullptr, 0) : 0;
}

int IClipboard::GetServerFileSize(unsigned streamId, unsigned lindex) {
    // Flag 1 is FILECONTENTS_SIZE: position 0 and 8 bytes, the width of one 64-bit size.
    return m_channel ? m_channel->SendFileContentsRequest(streamId, lindex, 1, 0, 0, 8) : 0;
}

int IClipboard::SendFileSize(unsigned streamId, RdpReader* size) {
    return m_channel ? m_channel->SendFileContentsResponse(1, streamId, size, 8) : 0;
}

int IClipboard::GetServerFileContents(unsigned streamId, unsigned lindex, unsigned nPositionLow,
                                      unsigned nPositionHigh, unsigned cbRequested) {
    // Flag 2 is FILECONTENTS_RANGE. The 64-bit offset travels in halves: 0x100000010 goes as low
    // 0x10 and high 1.
    return m_channel ? m_channel->SendFileContentsRequest(streamId, lindex, 2, nPositionLow, nPositionHigh, cbRequested)
                     : 0;
}

int IClipboard::SendFileContents(unsigned streamId, RdpReader* data, unsigned length) {
    return m_channel ? m_channel->SendFileContentsResponse(1, streamId, data, length) : 0;
}

}  // namespace RDP
