// The Android seamless manager's own decisions: start flags from the keyboard option, the printer
// record from the print option, and what it answers without a Java peer.
#include <gtest/gtest.h>

#include <string>

#include "Android/CSeamlessManager.h"

using RDP::CSeamlessManager;

// Starting from 0x11F1, option 3 adds nothing, option 1 adds 0x2000 and option 2 adds 0x12000.
// Values outside 1 to 3, here 0 and 7, are treated like option 2.
TEST(SeamlessManager, StartFlagsFromTheKeyboardOption) {
    const struct {
        int option;
        unsigned flags;
    } cases[] = {{1, 0x31F1}, {3, 0x11F1}, {2, 0x131F1}, {7, 0x131F1}, {0, 0x131F1}};
    for (const auto& c : cases) EXPECT_EQ(CSeamlessManager::StartFlagsFor(0x11F1, c.option), c.flags) << c.option;
}

TEST(SeamlessManager, PrinterRecordFromThePrintOption) {
    RDP::tagRdpDefaultPrinterInfo info;
    EXPECT_EQ(CSeamlessManager::PrinterInfoFor(0, "x", 1, true, info), 0);

    // Option 1 uses a built-in name, so a null name is accepted here, while option 2 refuses it at
    // the end of this test.
    EXPECT_EQ(CSeamlessManager::PrinterInfoFor(1, nullptr, 0, true, info), 1);
    EXPECT_EQ(info.nameLength, 24u);
    EXPECT_EQ(std::string(info.name, 24), "Q9 Universal Printer for");
    EXPECT_EQ(info.exactMatch, 0u);

    const std::string longName(1500, 'n');
    RDP::tagRdpDefaultPrinterInfo named;
    EXPECT_EQ(CSeamlessManager::PrinterInfoFor(2, longName.data(), longName.size(), true, named), 1);
    // The 1500-character name is cut to 1024 and still counts as a success.
    EXPECT_EQ(named.nameLength, 1024u);
    EXPECT_EQ(named.exactMatch, 1u);
    EXPECT_EQ(CSeamlessManager::PrinterInfoFor(2, nullptr, 0, true, named), 0) << "no name from Java: no printer";
}

TEST(SeamlessManager, WithoutAPeerNothingIsShownAndNoTaskbarIsReported) {
    CSeamlessManager manager;
    manager.SetURLCapabilities(1, 0, 1);
    // The first argument sets bit 0 and the third bit 2: 1 + 4 = 5.
    EXPECT_EQ(manager.GetURLCapabilities(), 5u);
    EXPECT_EQ(manager.GetMonitorCount(), 0u);
    // Filled with recognisable values, so the checks below show that a refused call leaves both
    // outputs untouched.
    RDP::CRdpRect taskbar(1, 2, 3, 4);
    RDP::SwTaskbarPosition position = 3;
    EXPECT_EQ(manager.GetTaskbarInfo(taskbar, position), 0);
    EXPECT_EQ(taskbar, RDP::CRdpRect(1, 2, 3, 4));
    EXPECT_EQ(position, 3u);
    EXPECT_EQ(manager.StartUrl("http://x", 1), 0);
    RDP::tagRdpDefaultPrinterInfo info;
    EXPECT_EQ(manager.GetDefaultPrinterInfo(info), 0);
    RDP::CPrimaryMonitor monitor;
    manager.GetPrimaryMonitorInfo(monitor);
    EXPECT_EQ(monitor.width, 0);
}
