#pragma once
// CDriverClipboard: the host driver's clipboard, text only. It offers one text to the server
// (as CF_UNICODETEXT and CF_TEXT) and keeps the last text the server offered, asking for Unicode
// text first. Texts are UTF-8 on the host side.
//
// Threads: the notifications on "clipboard_loop"; the getters from the driver's thread, under m_mutex.
#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "VChannel/Clipboard/IClipboard.h"

namespace QelTools {

class CDriverClipboard : public RDP::IClipboard {
public:
    static const unsigned CF_TEXT = 1;
    static const unsigned CF_UNICODETEXT = 13;

    // The text offered to the server from the first format list on; empty offers nothing.
    void setOfferedText(const std::string& utf8) { m_offered = utf8; }

    int OnMonitorReady() override;
    int OnInitiallFormats() override;
    int OnFormatList(RDP::CClipboardFormats& serverList) override;
    int OnFormatListFailed() override { return 1; }
    int GetClientSelection(unsigned formatId) override;
    int OnSelection(const RdpReader* data, unsigned length) override;
    int OnSelectionFailed() override;
    int OnFileContentsFailed(unsigned) override { return 1; }
    int OnFileSize(unsigned, RdpReader*) override { return 1; }
    int GetClientFileSize(unsigned streamId, unsigned) override { return SendFileContentsFailed(streamId); }
    int OnFileContents(unsigned, RdpReader*, unsigned) override { return 1; }
    int GetClientFileContents(unsigned streamId, unsigned, unsigned, unsigned, unsigned) override {
        return SendFileContentsFailed(streamId);
    }

    bool ready() const { return m_ready; }
    unsigned requestsServed() const { return m_served; }
    unsigned textsReceived() const { return m_texts; }
    unsigned listsReceived() const { return m_lists; }
    std::string receivedText() const;

    // Text <-> the bytes of a clipboard format (with the terminator the formats carry).
    static std::string Utf16ToUtf8(const unsigned char* data, size_t bytes);
    static std::string Utf8ToUtf16(const std::string& utf8);

private:
    std::string m_offered;
    std::atomic<bool> m_ready{false};
    std::atomic<unsigned> m_served{0};
    std::atomic<unsigned> m_texts{0};
    std::atomic<unsigned> m_lists{0};
    std::atomic<unsigned> m_requested{0};  // format of the data request in flight
    mutable std::mutex m_mutex;
    std::string m_received;  // guarded by m_mutex
};

}  // namespace QelTools
