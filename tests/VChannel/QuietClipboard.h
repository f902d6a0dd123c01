#pragma once
// A platform clipboard that takes every call and does nothing with it; a test overrides what it
// watches or answers.
#include "VChannel/Clipboard/IClipboard.h"

namespace qeltest {

class QuietClipboard : public RDP::IClipboard {
public:
    int OnMonitorReady() override { return 1; }
    int OnFormatList(RDP::CClipboardFormats&) override { return 1; }
    int OnFormatListFailed() override { return 1; }
    int GetClientSelection(unsigned) override { return 1; }
    int OnSelection(const RdpReader*, unsigned) override { return 1; }
    int OnSelectionFailed() override { return 1; }
    int OnFileContentsFailed(unsigned) override { return 1; }
    int OnFileSize(unsigned, RdpReader*) override { return 1; }
    int GetClientFileSize(unsigned, unsigned) override { return 1; }
    int OnFileContents(unsigned, RdpReader*, unsigned) override { return 1; }
    int GetClientFileContents(unsigned, unsigned, unsigned, unsigned, unsigned) override { return 1; }
};

}  // namespace qeltest
