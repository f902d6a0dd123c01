// The Android print spooler: where documents are spooled, how a document's writes start and append
// to the spool file, and what reaches the Java side of a job.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "Android/CAndroidPrintSpooler.h"
#include "RDPHelpers/UPIniFileReader.h"

namespace {

// Records the Java side of a job instead of calling Java.
class RecordingSpooler : public RDP::CAndroidPrintSpooler {
public:
    void JobStarted() override { events.push_back("started"); }
    void SetJobAttributes(const RDPHelpers::UPIniDocumentInfo& i) override {
        events.push_back(std::string("attributes ") + RDP::RdpString(i.Name).ToUtf8() + " " +
                         std::to_string(i.HorizontalResolution) + " " + std::to_string(i.VerticalResolution) + " " +
                         std::to_string(i.Orientation) + " " + std::to_string(i.PaperSize) + " " +
                         std::to_string(i.Color));
    }
    void Print() override { events.push_back("print"); }
    std::vector<std::string> events;
};

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int Write(RDP::IRdpPrintJob& job, const std::string& bytes) {
    RdpReader data(bytes.data(), bytes.size());
    return job.WriteData(data, static_cast<unsigned>(bytes.size()));
}

struct SpoolDir {
    SpoolDir() {
        char templ[] = "/tmp/qelspoolXXXXXX";
        dir = std::string(mkdtemp(templ)) + "/";
    }
    ~SpoolDir() { std::system(("rm -rf '" + dir + "'").c_str()); }
    std::string dir;
};

}  // namespace

TEST(AndroidPrintSpooler, SpoolPathIsTheDirectoryAndTempPdf) {
    RDP::CAndroidPrintSpooler spooler;
    EXPECT_TRUE(spooler.SetPath("/data/spool/"));
    EXPECT_STREQ(spooler.getSpoolPath(), "/data/spool/temp.pdf");
    EXPECT_TRUE(spooler.SetPath("/data/spool"));
    EXPECT_STREQ(spooler.getSpoolPath(), "/data/spooltemp.pdf");
    EXPECT_TRUE(spooler.SetPath(std::string(2047 - 8, 'd').c_str())) << "the path and its NUL fill the buffer";
    EXPECT_FALSE(spooler.SetPath(std::string(2047 - 7, 'd').c_str()));
    EXPECT_STREQ(spooler.getSpoolPath(), "");
    EXPECT_EQ(spooler.GetUnivPrintingFileTypes(), 32u);
}

TEST(AndroidPrintSpooler, DocumentsStartTheSpoolFileAnew) {
    SpoolDir d;
    RecordingSpooler spooler;
    ASSERT_TRUE(spooler.SetPath(d.dir.c_str()));
    RDP::IRdpPrintJob* job = spooler.CreatePrintJob(RDP::PrintJobType::Universal);
    ASSERT_NE(job, nullptr);
    EXPECT_EQ(Write(*job, "[Document]\nName=Q"), 1);
    EXPECT_EQ(Write(*job, "3 report\nColor=2\nHorizontalResolution=600\n"), 1);
    EXPECT_EQ(job->InitJobDetails(), 1);
    EXPECT_EQ(Write(*job, "0123456789"), 1);
    EXPECT_EQ(job->PrintFile(1), 1);
    EXPECT_EQ(Slurp(spooler.getSpoolPath()), "0123456789");
    EXPECT_EQ(Write(*job, "abcd"), 1);
    EXPECT_EQ(job->PrintFile(2), 1);
    EXPECT_EQ(Slurp(spooler.getSpoolPath()), "abcd");
    spooler.DeletePrintJob(job);
    EXPECT_EQ(spooler.events,
              (std::vector<std::string>{"started", "attributes Q3 report 600 0 0 0 2", "print", "print"}));
}

TEST(AndroidPrintSpooler, AnUnreadableDescriptionIsReportedAndNothingReachesJava) {
    SpoolDir d;
    RecordingSpooler spooler;
    ASSERT_TRUE(spooler.SetPath(d.dir.c_str()));
    RDP::IRdpPrintJob* job = spooler.CreatePrintJob(RDP::PrintJobType::Universal);
    EXPECT_EQ(Write(*job, "no sections here\n"), 1);
    EXPECT_EQ(job->InitJobDetails(), 0);
    EXPECT_EQ(spooler.events, std::vector<std::string>{"started"});
    spooler.DeletePrintJob(job);
}

TEST(AndroidPrintSpooler, WritesFailWithoutASpoolFile) {
    RecordingSpooler spooler;
    ASSERT_TRUE(spooler.SetPath("/nonexistent-qel-dir/"));
    RDP::IRdpPrintJob* job = spooler.CreatePrintJob(RDP::PrintJobType::Universal);
    EXPECT_EQ(Write(*job, "x"), 0);
    spooler.DeletePrintJob(job);
    RDP::CAndroidPrintSpooler unset;
    RDP::IRdpPrintJob* other = unset.CreatePrintJob(RDP::PrintJobType::Universal);
    EXPECT_EQ(Write(*other, "x"), 0);
    unset.DeletePrintJob(other);
}
