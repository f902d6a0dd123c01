/*
 * Stands in for the device side of the seamless channel. Queries are answered from the public
 * fields, while notifications are turned into text and appended to one list in call order, which a
 * test compares through calls(). Queries leave no line in that list. The mutex guards the list
 * alone, so a test sets the fields before the session's threads run.
 */
#pragma once
// A window manager that records what the seamless channel asks of it and answers as configured.
#include <mutex>
#include <string>
#include <vector>

#include "VChannel/Seamless/ISeamlessWindow.h"

namespace qeltest {

class FakeSeamlessWindow : public RDP::ISeamlessWindow {
public:
    unsigned Initialize(unsigned flags) override {
        log("Initialize");
        return flags | initializeBits;
    }
    int GetDefaultPrinterInfo(RDP::tagRdpDefaultPrinterInfo& info) override {
        // An empty name stands for a device without a default printer: 0 is returned and info
        // stays as the caller passed it.
        if (printerName.empty()) return 0;
        info.nameLength = static_cast<uint32_t>(printerName.size());
        // The copy stops at the size of info.name and adds no NUL, so nameLength tells where the
        // text ends; it holds the full length even when the copy was cut.
        for (size_t i = 0; i < printerName.size() && i < sizeof(info.name); ++i) info.name[i] = printerName[i];
        info.exactMatch = printerExact;
        info.value = printerValue;
        return 1;
    }
    unsigned GetMonitorCount() override { return monitorCount; }
    void GetWorkArea(RDP::CRdpRect& area) override { area = workArea; }
    void GetMultiMonitorInfo(RDP::CRdpRect* first, RDP::CRdpRect* second, unsigned count) override {
        askedMonitors = count;
        for (unsigned i = 0; i < count; ++i) {
            // The index goes in as the first coordinate and the two lists differ in the second, so
            // mixed-up monitors or lists show in what the channel sends.
            first[i] = RDP::CRdpRect(static_cast<int>(i), 0, 100, 100);
            second[i] = RDP::CRdpRect(static_cast<int>(i), 1, 50, 50);
        }
    }
    void GetPrimaryMonitorInfo(RDP::CPrimaryMonitor& m) override { m = primary; }
    int GetTaskbarInfo(RDP::CRdpRect& rect, RDP::SwTaskbarPosition& position) override {
        if (!hasTaskbar) return 0;
        rect = taskbar;
        position = taskbarPosition;
        return 1;
    }
    unsigned GetURLCapabilities() override { return urlCaps; }
    void ShowKeyboardForField(int x, int y, unsigned w, unsigned h, unsigned type) override {
        log("Keyboard " + std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(w) + "x" +
            std::to_string(h) + " type " + std::to_string(type));
    }
    void HideKeyboard() override { log("HideKeyboard"); }
    void ShowAppList() override { log("ShowAppList"); }
    int StartUrl(const RDP::RdpString& url, unsigned char type) override {
        // Logged before the answer is returned, so a link refused through openUrls = 0 is recorded
        // too.
        log(std::string("StartUrl ") + url.ToUtf8() + " type " + std::to_string(type));
        return openUrls;
    }
    void OnRemoteAppStarted() override { log("OnRemoteAppStarted"); }

    std::vector<std::string> calls() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_calls;
    }

    unsigned initializeBits = 0;
    std::string printerName;
    uint32_t printerExact = 0;
    uint32_t printerValue = 0;
    unsigned monitorCount = 1;
    unsigned askedMonitors = 0;
    RDP::CRdpRect workArea;
    RDP::CPrimaryMonitor primary;
    bool hasTaskbar = false;
    RDP::CRdpRect taskbar;
    RDP::SwTaskbarPosition taskbarPosition = 0;
    unsigned urlCaps = 0;
    int openUrls = 1;

private:
    void log(const std::string& call) {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_calls.push_back(call);
    }
    std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

}  // namespace qeltest
