// Reading a universal-printing job description into its records.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "RDPHelpers/UPIniFileReader.h"

using namespace RDPHelpers;

namespace {

struct Description {
    explicit Description(const std::string& text) {
        char templ[] = "/tmp/qelupiniXXXXXX";
        const int fd = mkstemp(templ);
        if (fd >= 0) close(fd);
        path = templ;
        std::ofstream(path, std::ios::binary) << text;
    }
    ~Description() { std::remove(path.c_str()); }
    std::string path;
};

}  // namespace

TEST(UPIniFileReader, DocumentSection) {
    Description d(
        "[Device]\nDeviceName=Q9\n[document]\nName=wrong case\n[Document]\nName=Report \"Q3\"\nCopies=2\n[Extra]\n"
        "Color=1\n");
    UPIniDocumentInfo info;
    info.Color = 77;
    info.PaperSize = -3;
    info.UserName = "stale";
    EXPECT_EQ(UPIniFileReader_GetDocumentInfo(d.path.c_str(), info), 2);
    EXPECT_STREQ(info.Name.ToUtf8(), "Report \"Q3\"");
    EXPECT_EQ(info.Copies, 2);
    EXPECT_EQ(info.Color, 77) << "an absent int key keeps the caller's value";
    EXPECT_EQ(info.PaperSize, -3);
    EXPECT_STREQ(info.UserName.ToUtf8(), "") << "an absent string key is empty";
}

TEST(UPIniFileReader, EveryDocumentKeyOnceCountsColorTwice) {
    Description d(
        "[Document]\nName=n\nJobID=1\nMachineName=m\nUserName=u\nSessionID=2\nHorizontalResolution=600\n"
        "VerticalResolution=300\nOrientation=1\nPaperSize=9\nPaperSizeName=A4\nPaperWidth=2100\nPaperLength=2970\n"
        "Pages=3\nCopies=1\nCollate=0\nDuplex=0\nColor=2\nBin=7\nBinName=tray\nPrintFormat=pdf\n");
    UPIniDocumentInfo info;
    EXPECT_EQ(UPIniFileReader_GetDocumentInfo(d.path.c_str(), info), 21);
    EXPECT_EQ(info.HorizontalResolution, 600);
    EXPECT_EQ(info.VerticalResolution, 300);
    EXPECT_EQ(info.Color, 2);
    EXPECT_STREQ(info.PrintFormat.ToUtf8(), "pdf");
}

TEST(UPIniFileReader, MissingFileIsAnErrorAndNotCreated) {
    UPIniDocumentInfo info;
    EXPECT_EQ(UPIniFileReader_GetDocumentInfo("/tmp/qel-no-such-description.ini", info), -1);
    EXPECT_NE(access("/tmp/qel-no-such-description.ini", F_OK), 0);
}

TEST(UPIniFileReader, DeviceAndExtraPages) {
    Description d(
        "[Device]\nDeviceName=dev\nOriginalDeviceNameUTF8=orig\n[Extra]\nPage0_PaperSize=9\nPage1_PaperSize=5\n"
        "Page1_PaperSizeName=Letter\nPage2_PaperSize=1\n");
    UPIniDeviceInfo device;
    EXPECT_EQ(UPIniFileReader_GetDeviceInfo(d.path.c_str(), device), 2);
    EXPECT_STREQ(device.DeviceName.ToUtf8(), "dev");
    EXPECT_STREQ(device.OriginalDeviceNameUTF8.ToUtf8(), "orig");
    UPIniExtraInfo pages[2];
    UPIniExtraInfo* p = pages;
    EXPECT_EQ(UPIniFileReader_GetExtraInfo(d.path.c_str(), 2, p), 3);
    EXPECT_EQ(pages[0].PaperSize, 9);
    EXPECT_EQ(pages[1].PaperSize, 5);
    EXPECT_STREQ(pages[1].PaperSizeName.ToUtf8(), "Letter");
    UPIniExtraInfo* none = nullptr;
    EXPECT_EQ(UPIniFileReader_GetExtraInfo(d.path.c_str(), 0, none), 0);
}

TEST(UPIniFileReader, FileLists) {
    std::string text = "[Files]\nCount=120\nMixedOrientation=1\n";
    for (int i = 0; i < 120; ++i) text += "File" + std::to_string(i) + "=f" + std::to_string(i) + "\n";
    text += "[Empty]\nCount=0\n[Huge]\nCount=100000000\n";
    Description d(text);
    UPIniFilesInfo files;
    EXPECT_EQ(UPIniFileReader_GetFilesInfo(d.path.c_str(), "Files", files), 120);
    ASSERT_EQ(files.Count, 120);
    EXPECT_EQ(files.MixedOrientation, 1);
    EXPECT_STREQ(files.Files[0].ToUtf8(), "f0");
    EXPECT_STREQ(files.Files[105].ToUtf8(), "f105") << "indices past 99 have keys of their own";
    UPIniFileReader_ReleaseFileInfo(files);
    EXPECT_EQ(files.Files, nullptr);
    EXPECT_EQ(files.Count, 0);

    for (const char* section : {"Empty", "Huge"}) {
        UPIniFilesInfo other;
        EXPECT_EQ(UPIniFileReader_GetFilesInfo(d.path.c_str(), section, other), -1) << section;
        EXPECT_EQ(other.Files, nullptr) << section;
    }
}
