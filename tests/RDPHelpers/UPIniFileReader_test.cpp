// Reading a universal-printing job description into its records.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "RDPHelpers/UPIniFileReader.h"

using namespace RDPHelpers;

namespace {

// Holds one job description on disk for the length of a test: the constructor writes the text to a
// fresh temporary file, the tests hand `path` to the reader, and the destructor removes the file.
// The object must therefore outlive each call that reads the path.
struct Description {
    explicit Description(const std::string& text) {
        // A writable array, because mkstemp replaces the six X characters in place; `templ` is the
        // real name only after the call.
        char templ[] = "/tmp/qelupiniXXXXXX";
        const int fd = mkstemp(templ);
        if (fd >= 0) close(fd);
        path = templ;
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before a reader opens it.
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
    // The fields start with values the file doesn't contain, so an untouched field can be told
    // from one that was read. Color would become 1 if keys of [Extra] leaked into [Document].
    UPIniDocumentInfo info;
    info.Color = 77;
    info.PaperSize = -3;
    info.UserName = "stale";
    // Name and Copies make 2. The lower-case [document] section comes first, yet its Name isn't
    // taken, so section names match by case.
    EXPECT_EQ(UPIniFileReader_GetDocumentInfo(d.path.c_str(), info), 2);
    EXPECT_STREQ(info.Name.ToUtf8(), "Report \"Q3\"");
    EXPECT_EQ(info.Copies, 2);
    EXPECT_EQ(info.Color, 77) << "an absent int key keeps the caller's value";
    EXPECT_EQ(info.PaperSize, -3);
    EXPECT_STREQ(info.UserName.ToUtf8(), "") << "an absent string key is empty";
}

// A description that is one enormous line (a server's, so of any size) costs the reader a bounded
// buffer: the line is cut, the keys around it still read. Peak memory is measured in a child, whose
// high-water mark starts where the test's is.
TEST(UPIniFileReader, AnEnormousLineCostsABoundedBuffer) {
    const size_t kLine = 32u << 20;
    Description d("");
    {
        std::ofstream out(d.path, std::ios::binary);
        out << "[Document]\nColor=2\nName=";
        const std::string block(1 << 20, 'n');
        // 32 blocks of 1 MiB make the line without holding all of it in the test's memory.
        for (size_t i = 0; i < kLine / block.size(); ++i) out << block;
        out << "\nCopies=3\n";
    }
    int pipeFds[2];
    ASSERT_EQ(pipe(pipeFds), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        struct rusage before, after;
        getrusage(RUSAGE_SELF, &before);
        UPIniDocumentInfo info;
        const long result = UPIniFileReader_GetDocumentInfo(d.path.c_str(), info);
        getrusage(RUSAGE_SELF, &after);
        // Plain longs in a fixed order: result, Copies, length of Name, peak growth. The parent
        // reads them back by index.
        const long report[] = {result, info.Copies, static_cast<long>(std::string(info.Name.ToUtf8()).size()),
                               after.ru_maxrss - before.ru_maxrss};
        const bool sent = write(pipeFds[1], report, sizeof(report)) == static_cast<ssize_t>(sizeof(report));
        // _exit skips destructors, so the child doesn't delete the file the parent's `d` still
        // owns, and doesn't run on into the remaining tests.
        _exit(sent ? 0 : 1);
    }
    // With the parent's write end closed, the read below returns 0 instead of blocking forever if
    // the child dies before reporting.
    close(pipeFds[1]);
    long report[4] = {};
    const ssize_t got = read(pipeFds[0], report, sizeof(report));
    close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    ASSERT_EQ(got, static_cast<ssize_t>(sizeof(report)));
    EXPECT_EQ(report[0], 4) << "Name, Color (counted twice) and Copies";
    EXPECT_EQ(report[1], 3);
    EXPECT_EQ(report[2], 127) << "the name cut to its buffer";
    std::printf("reading a %zu MiB line raised peak memory by %ld KiB\n", kLine >> 20, report[3]);
    RecordProperty("peak_growth_kib", static_cast<int>(report[3]));
    // ru_maxrss is in KiB on Linux, so the limit is 8 MiB, a quarter of the line: a reader that
    // held the whole line would exceed it.
    EXPECT_LT(report[3], 8 * 1024) << "KiB of peak growth for a line of " << (kLine >> 20) << " MiB";
}

TEST(UPIniFileReader, EveryDocumentKeyOnceCountsColorTwice) {
    Description d(
        "[Document]\nName=n\nJobID=1\nMachineName=m\nUserName=u\nSessionID=2\nHorizontalResolution=600\n"
        "VerticalResolution=300\nOrientation=1\nPaperSize=9\nPaperSizeName=A4\nPaperWidth=2100\nPaperLength=2970\n"
        "Pages=3\nCopies=1\nCollate=0\nDuplex=0\nColor=2\nBin=7\nBinName=tray\nPrintFormat=pdf\n");
    UPIniDocumentInfo info;
    // The section has 20 keys, and Color adds one more: 21.
    EXPECT_EQ(UPIniFileReader_GetDocumentInfo(d.path.c_str(), info), 21);
    EXPECT_EQ(info.HorizontalResolution, 600);
    EXPECT_EQ(info.VerticalResolution, 300);
    EXPECT_EQ(info.Color, 2);
    EXPECT_STREQ(info.PrintFormat.ToUtf8(), "pdf");
}

TEST(UPIniFileReader, MissingFileIsAnErrorAndNotCreated) {
    UPIniDocumentInfo info;
    EXPECT_EQ(UPIniFileReader_GetDocumentInfo("/tmp/qel-no-such-description.ini", info), -1);
    // Checked after the read, since opening a missing file for writing would have created it.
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
    // Two pages are asked for, so Page0_PaperSize and both Page1 keys count, giving 3, while
    // Page2_PaperSize is left out.
    EXPECT_EQ(UPIniFileReader_GetExtraInfo(d.path.c_str(), 2, p), 3);
    EXPECT_EQ(pages[0].PaperSize, 9);
    EXPECT_EQ(pages[1].PaperSize, 5);
    EXPECT_STREQ(pages[1].PaperSizeName.ToUtf8(), "Letter");
    UPIniExtraInfo* none = nullptr;
    // With zero pages a null array is accepted and the result is 0, not the error value -1.
    EXPECT_EQ(UPIniFileReader_GetExtraInfo(d.path.c_str(), 0, none), 0);
}

TEST(UPIniFileReader, FileLists) {
    std::string text = "[Files]\nCount=120\nMixedOrientation=1\n";
    for (int i = 0; i < 120; ++i) text += "File" + std::to_string(i) + "=f" + std::to_string(i) + "\n";
    text += "[Empty]\nCount=0\n[Huge]\nCount=100000000\n";
    Description d(text);
    UPIniFilesInfo files;
    EXPECT_EQ(UPIniFileReader_GetFilesInfo(d.path.c_str(), "Files", files), 120);
    // Fatal on mismatch, because the checks below index the array up to 105.
    ASSERT_EQ(files.Count, 120);
    EXPECT_EQ(files.MixedOrientation, 1);
    EXPECT_STREQ(files.Files[0].ToUtf8(), "f0");
    EXPECT_STREQ(files.Files[105].ToUtf8(), "f105") << "indices past 99 have keys of their own";
    // Must follow the last use of the names; it resets both the pointer and the count.
    UPIniFileReader_ReleaseFileInfo(files);
    EXPECT_EQ(files.Files, nullptr);
    EXPECT_EQ(files.Count, 0);

    // A count of zero and one of 100000000 with no File keys behind it both fail, leaving no array
    // to release.
    for (const char* section : {"Empty", "Huge"}) {
        UPIniFilesInfo other;
        EXPECT_EQ(UPIniFileReader_GetFilesInfo(d.path.c_str(), section, other), -1) << section;
        EXPECT_EQ(other.Files, nullptr) << section;
    }
}
