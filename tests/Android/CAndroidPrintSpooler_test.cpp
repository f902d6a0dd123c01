// The Android print spooler: where documents are spooled, how a document's writes start and append
// to the spool file, and what reaches the Java side of a job.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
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
    // The recorded order is name, horizontal and vertical resolution, orientation, paper size,
    // color; the expected strings below depend on it.
    void SetJobAttributes(const RDPHelpers::UPIniDocumentInfo& i) override {
        events.push_back(std::string("attributes ") + RDP::RdpString(i.Name).ToUtf8() + " " +
                         std::to_string(i.HorizontalResolution) + " " + std::to_string(i.VerticalResolution) + " " +
                         std::to_string(i.Orientation) + " " + std::to_string(i.PaperSize) + " " +
                         std::to_string(i.Color));
    }
    void Print() override { events.push_back("print"); }
    std::vector<std::string> events;
};

// A file that can't be opened reads as "", so tests that need to know whether the file exists use
// access or lstat instead.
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

// A temporary directory removed with its contents at scope end. Tests declare it before the
// spooler, so it is destroyed after it. The path ends in a slash because SetPath adds no
// separator.
struct SpoolDir {
    SpoolDir() {
        // mkdtemp replaces the X's in place, so the template must be a writable array.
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
    // The file name is appended as is: without a trailing slash the file lands beside the
    // directory, not in it.
    EXPECT_TRUE(spooler.SetPath("/data/spool"));
    EXPECT_STREQ(spooler.getSpoolPath(), "/data/spooltemp.pdf");
    // "temp.pdf" has 8 characters: 2039 + 8 + the NUL = 2048. One more character, as on the next
    // line, is refused.
    EXPECT_TRUE(spooler.SetPath(std::string(2047 - 8, 'd').c_str())) << "the path and its NUL fill the buffer";
    EXPECT_FALSE(spooler.SetPath(std::string(2047 - 7, 'd').c_str()));
    // A refused path also clears the one set before, so the old directory is not used by mistake.
    EXPECT_STREQ(spooler.getSpoolPath(), "");
    EXPECT_EQ(spooler.GetUnivPrintingFileTypes(), 32u);
}

TEST(AndroidPrintSpooler, DocumentsStartTheSpoolFileAnew) {
    SpoolDir d;
    RecordingSpooler spooler;
    ASSERT_TRUE(spooler.SetPath(d.dir.c_str()));
    RDP::IRdpPrintJob* job = spooler.CreatePrintJob(RDP::PrintJobType::Universal);
    ASSERT_NE(job, nullptr);
    // The first document of a job is its description. The split inside the Name value shows that
    // writes are joined in the file before anything is parsed.
    EXPECT_EQ(Write(*job, "[Document]\nName=Q"), 1);
    EXPECT_EQ(Write(*job, "3 report\nColor=2\nHorizontalResolution=600\n"), 1);
    EXPECT_EQ(job->InitJobDetails(), 1);
    // InitJobDetails ended the description, so this write starts the file over and the description
    // is not in front of the printed bytes.
    EXPECT_EQ(Write(*job, "0123456789"), 1);
    EXPECT_EQ(job->PrintFile(1), 1);
    EXPECT_EQ(Slurp(spooler.getSpoolPath()), "0123456789");
    // PrintFile ends a document in the same way: the file holds "abcd" afterwards, not
    // "0123456789abcd".
    EXPECT_EQ(Write(*job, "abcd"), 1);
    EXPECT_EQ(job->PrintFile(2), 1);
    EXPECT_EQ(Slurp(spooler.getSpoolPath()), "abcd");
    EXPECT_EQ(Write(*job, "unfinished"), 1);
    spooler.DeletePrintJob(job);
    EXPECT_NE(access(spooler.getSpoolPath(), F_OK), 0) << "a job ended inside a document leaves no part of it";
    // Keys absent from the description read as 0, here vertical resolution, orientation and paper
    // size. The unfinished third document adds no "print".
    EXPECT_EQ(spooler.events,
              (std::vector<std::string>{"started", "attributes Q3 report 600 0 0 0 2", "print", "print"}));
}

TEST(AndroidPrintSpooler, AnUnreadableDescriptionIsReportedAndNothingReachesJava) {
    SpoolDir d;
    RecordingSpooler spooler;
    ASSERT_TRUE(spooler.SetPath(d.dir.c_str()));
    RDP::IRdpPrintJob* job = spooler.CreatePrintJob(RDP::PrintJobType::Universal);
    // The write succeeds because the content is not judged until InitJobDetails, which returns 0
    // and passes no attributes on.
    EXPECT_EQ(Write(*job, "no sections here\n"), 1);
    EXPECT_EQ(job->InitJobDetails(), 0);
    EXPECT_EQ(spooler.events, std::vector<std::string>{"started"});
    spooler.DeletePrintJob(job);
}

TEST(AndroidPrintSpooler, WritesFailWithoutASpoolFile) {
    RecordingSpooler spooler;
    // SetPath only builds the path and does not look for the directory; the failure shows at the
    // first write, which returns 0.
    ASSERT_TRUE(spooler.SetPath("/nonexistent-qel-dir/"));
    RDP::IRdpPrintJob* job = spooler.CreatePrintJob(RDP::PrintJobType::Universal);
    EXPECT_EQ(Write(*job, "x"), 0);
    spooler.DeletePrintJob(job);
    RDP::CAndroidPrintSpooler unset;
    RDP::IRdpPrintJob* other = unset.CreatePrintJob(RDP::PrintJobType::Universal);
    // A spooler whose path was never set fails the write in the same way.
    EXPECT_EQ(Write(*other, "x"), 0);
    unset.DeletePrintJob(other);
}

TEST(AndroidPrintSpooler, TheSpoolFileIsMadeAnewNeverThroughALink) {
    SpoolDir d;
    SpoolDir outside;
    const std::string target = outside.dir + "keep.txt";
    std::ofstream(target) << "keep";
    const std::string absent = outside.dir + "absent.txt";
    RecordingSpooler spooler;
    ASSERT_TRUE(spooler.SetPath(d.dir.c_str()));
    // One link points to an existing file, the other to none. Writing through the first would
    // overwrite "keep"; writing through the second would create absent.txt.
    for (const std::string& linked : {target, absent}) {
        ASSERT_EQ(symlink(linked.c_str(), spooler.getSpoolPath()), 0);
        RDP::IRdpPrintJob* job = spooler.CreatePrintJob(RDP::PrintJobType::Universal);
        EXPECT_EQ(Write(*job, "[Document]\nName=x\n"), 1) << linked;
        EXPECT_EQ(job->InitJobDetails(), 1) << linked;
        // The description was already ended by InitJobDetails, so deleting the job leaves the file
        // for the checks below, unlike a job deleted inside a document.
        spooler.DeletePrintJob(job);
        struct stat st;
        // lstat does not follow links, so a link still in place would show as one and fail the
        // regular-file check.
        ASSERT_EQ(lstat(spooler.getSpoolPath(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode)) << linked;
        // The mask drops the file type bits and keeps the permissions: read and write for the
        // owner only.
        EXPECT_EQ(st.st_mode & 07777, 0600u) << linked;
        EXPECT_EQ(Slurp(spooler.getSpoolPath()), "[Document]\nName=x\n") << linked;
        // symlink fails if the name exists, so the file must go before the next round.
        ASSERT_EQ(unlink(spooler.getSpoolPath()), 0);
    }
    EXPECT_EQ(Slurp(target), "keep");
    EXPECT_NE(access(absent.c_str(), F_OK), 0) << "a dangling link's target is not created";
}

namespace {

// A spooler on a file system with only so much room.
class CrampedSpooler : public RecordingSpooler {
public:
    // The answer is fixed and does not shrink as bytes are spooled, so a case's free value acts as
    // a plain limit on each document.
    uint64_t FreeSpace(int) const override { return free; }
    uint64_t free = UINT64_MAX;
};

// A description of exactly size bytes: the keys, then comment lines.
std::string DescriptionOf(size_t size) {
    // The keys take 28 bytes; a smaller size would cut into them.
    std::string text = "[Document]\nName=big\nColor=1\n";
    while (text.size() < size) text += ";" + std::string(std::min<size_t>(size - text.size(), 1000) - 1, 'c') + "\n";
    // Each filler line is one byte longer than the length it is computed from, so the last one can
    // overshoot. For size 100, 28 + 73 = 101, and the resize cuts the final newline.
    text.resize(size, '\n');
    return text;
}

}  // namespace

// What each document of a job is allowed to spool: the description at most 64 KiB, every later
// document the spooler's limit, neither more than the free space. A document past its limit is
// dropped at once (its spool file deleted), the rest of it is swallowed, and it is reported failed.
TEST(AndroidPrintSpooler, DocumentsPastTheirLimitAreDropped) {
    const size_t kCap = RDP::CAndroidPrintSpooler::kDescriptionLimit;
    ASSERT_EQ(kCap, 64u * 1024);
    struct Case {
        const char* name;
        std::string description;
        uint64_t documentLimit;
        uint64_t free;
        std::vector<std::string> chunks;  // of document 1
        // Expected results of InitJobDetails and PrintFile(1), also used below to decide which
        // events must have been recorded.
        int described, printed;
    };
    // Limits are inclusive: "12345" + "678" is 8 bytes and passes a limit of 8, while adding
    // "6789" makes 9 and fails. A failed description does not stop the job, so the second case
    // still prints. With 8 bytes free, the 100-byte description fails as well as the document.
    const Case cases[] = {
        {"description at the cap", DescriptionOf(kCap), 8, UINT64_MAX, {"12345", "678"}, 1, 1},
        {"description past the cap", DescriptionOf(kCap + 1), 8, UINT64_MAX, {"12345", "678"}, 0, 1},
        {"document past its limit", DescriptionOf(100), 8, UINT64_MAX, {"12345", "6789", "0"}, 1, 0},
        {"document past the free space", DescriptionOf(100), 1000, 8, {"12345", "6789"}, 0, 0},
        {"free space ample", DescriptionOf(100), 1000, 1u << 20, {"12345", "6789"}, 1, 1},
    };
    for (const Case& c : cases) {
        SpoolDir d;
        CrampedSpooler spooler;
        ASSERT_TRUE(spooler.SetPath(d.dir.c_str()));
        spooler.setDocumentLimit(c.documentLimit);
        spooler.free = c.free;
        RDP::IRdpPrintJob* job = spooler.CreatePrintJob(RDP::PrintJobType::Universal);
        // The description in pieces, as the server sends it.
        for (size_t at = 0; at < c.description.size(); at += 16000)
            ASSERT_EQ(Write(*job, c.description.substr(at, 16000)), 1) << c.name;
        // Writes past the limit still returned 1 above, so this is where a dropped description is
        // first reported.
        EXPECT_EQ(job->InitJobDetails(), c.described) << c.name;
        std::string spooled;
        for (const std::string& chunk : c.chunks) {
            EXPECT_EQ(Write(*job, chunk), 1) << c.name << ": the rest of a dropped document is swallowed";
            spooled += chunk;
            // The lower of the two limits counts, against the sum of the chunks. With a limit of 8
            // the file exists after 5 bytes and is gone after 9, and a further chunk must not
            // bring it back.
            const bool within = spooled.size() <= std::min(c.documentLimit, c.free);
            EXPECT_EQ(access(spooler.getSpoolPath(), F_OK) == 0, within) << c.name << " after " << spooled.size();
        }
        EXPECT_EQ(job->PrintFile(1), c.printed) << c.name;
        // The job goes on: the next document spools afresh and prints.
        EXPECT_EQ(Write(*job, "abc"), 1) << c.name;
        // "abc" is 3 bytes and fits every case's limits, so a drop must not carry over to the next
        // document.
        EXPECT_EQ(job->PrintFile(2), 1) << c.name;
        EXPECT_EQ(Slurp(spooler.getSpoolPath()), "abc") << c.name;
        spooler.DeletePrintJob(job);
        std::vector<std::string> expected{"started"};
        if (c.described) expected.push_back("attributes big 0 0 0 0 1");
        if (c.printed) expected.push_back("print");
        // This one belongs to the "abc" document, which prints in every case; a dropped document
        // adds no event.
        expected.push_back("print");
        EXPECT_EQ(spooler.events, expected) << c.name;
    }
}
