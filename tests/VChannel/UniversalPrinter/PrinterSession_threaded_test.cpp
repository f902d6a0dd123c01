// A print job from the scripted server over a real connection, spooled by the Android print
// spooler: every document's spool file equals what the server sent, and the job description's
// attributes reach the Java side.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "Android/CAndroidPrintSpooler.h"
#include "RDPHelpers/UPIniFileReader.h"
#include "Session/CRdpConnecter.h"
#include "VChannel/SessionScript.h"

using namespace qeltest;

namespace {

const uint16_t kPpout = 1012;
const uint16_t kPpin = 1013;

std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The Android spooler with its Java side recorded: what the spool file holds when Java is told to
// print it, and the attributes Java is given.
class RecordingSpooler : public RDP::CAndroidPrintSpooler {
public:
    void JobStarted() override { record("job started"); }
    void SetJobAttributes(const RDPHelpers::UPIniDocumentInfo& i) override {
        record(std::string("attributes ") + RDP::RdpString(i.Name).ToUtf8() + " " +
               std::to_string(i.HorizontalResolution) + " " + std::to_string(i.VerticalResolution) + " " +
               std::to_string(i.Orientation) + " " + std::to_string(i.PaperSize) + " " + std::to_string(i.Color));
    }
    void Print() override {
        std::lock_guard<std::mutex> lock(m_mutex);
        printed.push_back(Slurp(getSpoolPath()));
    }
    std::vector<std::string> Events() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return events;
    }
    std::vector<std::string> Printed() {
        std::lock_guard<std::mutex> lock(m_mutex);
        return printed;
    }

private:
    void record(const std::string& e) {
        std::lock_guard<std::mutex> lock(m_mutex);
        events.push_back(e);
    }
    std::mutex m_mutex;
    std::vector<std::string> events;
    std::vector<std::string> printed;
};

Bytes Command(uint32_t command, std::initializer_list<uint32_t> payload) {
    const Bytes words = Words(payload);
    return Join({Words({static_cast<uint32_t>(8 + words.size()), command}), words});
}

Bytes Data(bool last, const std::string& bytes) {
    return Join({Words({last ? 2u : 0u, static_cast<uint32_t>(bytes.size())}), Bytes(bytes.begin(), bytes.end())});
}

Bytes ToPpout(const Bytes& pdu) { return ServerChannelPdu(kPpout, pdu); }

// A spool directory of the test's own, removed with all it holds.
struct SpoolDirectory {
    SpoolDirectory() {
        char templ[] = "/tmp/qelppXXXXXX";
        if (mkdtemp(templ)) path = std::string(templ) + "/";
    }
    ~SpoolDirectory() {
        if (!path.empty()) std::system(("rm -rf '" + path + "'").c_str());
    }
    std::string path;
};

struct PrintRun {
    int result = -1;
    uint32_t errorInfo = 0;
    std::vector<std::string> replies;  // on "ppin", as hex
};

// The server's script against the spooler, until the client has sent `replies` messages on "ppin"
// (or a generous deadline passed), then the script's close.
PrintRun RunPrinting(RecordingSpooler& spooler, const Bytes& server, size_t replies) {
    LiveSession live(server);
    live.advanced().DisableSeamlessRedirection(1);
    live.advanced().setUniversalPrinting(1, &spooler);
    live.Start();
    live.WaitForMessages(kPpin, replies);
    live.Finish();
    PrintRun run;
    run.result = live.result;
    run.errorInfo = live.connecter().getErrorInfo();
    for (const Bytes& reply : live.Sent(kPpin)) run.replies.push_back(ToHex(reply));
    return run;
}

std::vector<std::string> Hex(const std::vector<Bytes>& messages) {
    std::vector<std::string> out;
    for (const Bytes& m : messages) out.push_back(ToHex(m));
    return out;
}

}  // namespace

TEST(PrinterSession, ThreeDocumentJobIsSpooledAndItsAttributesReachJava) {
    SpoolDirectory dir;
    RecordingSpooler spooler;
    ASSERT_TRUE(spooler.SetPath(dir.path.c_str()));

    const std::string description = "[Document]\nName=Quarterly report\nHorizontalResolution=600\n"
                                    "VerticalResolution=600\nOrientation=2\nColor=1\n";
    std::string first(5000, '\0');
    for (size_t i = 0; i < first.size(); ++i) first[i] = static_cast<char>(i * 7);
    const std::string second = "%PDF-1.4 second document";
    const Bytes server = Concat({ServerUpToActiveWithChannels({kPpout, kPpin}), ToPpout(Command(1, {1, 0})),
                                 ToPpout(Command(2, {3})), ToPpout(Data(false, description.substr(0, 20))),
                                 ToPpout(Data(true, description.substr(20))), ToPpout(Data(false, first.substr(0, 3000))),
                                 ToPpout(Data(false, first.substr(3000, 1))), ToPpout(Data(true, first.substr(3001))),
                                 ToPpout(Data(true, second)), ToPpout(Command(2, {0}))});
    const PrintRun run = RunPrinting(spooler, server, 6);
    EXPECT_EQ(run.result, 0);
    EXPECT_EQ(run.errorInfo, 0x20040u) << "the script's close: ended by the server";

    EXPECT_EQ(spooler.Events(), (std::vector<std::string>{"job started", "attributes Quarterly report 600 600 2 0 1"}));
    EXPECT_EQ(spooler.Printed(), (std::vector<std::string>{first, second}));
    EXPECT_EQ(run.replies, Hex({Words({20, 10, 6, 0, 32}), Words({16, 11, 1024, 0}), Words({12, 12, 1}),
                                Words({12, 12, 1}), Words({12, 12, 1}), Words({16, 11, 1024, 0})}));
}

// Documents past their limits over a real connection: each is reported failed (status 8), the job
// and the connection go on, and the dropped document's spool file is gone.
TEST(PrinterSession, DocumentsPastTheirLimitsAreReportedFailed) {
    SpoolDirectory dir;
    RecordingSpooler spooler;
    ASSERT_TRUE(spooler.SetPath(dir.path.c_str()));
    spooler.setDocumentLimit(4096);

    const std::string description =
        "[Document]\nName=big\n" + std::string(RDP::CAndroidPrintSpooler::kDescriptionLimit, '#') + "\n";
    const std::string small = "%PDF-1.4 small";
    const std::string large(5000, 'L');
    std::vector<Bytes> script = {ServerUpToActiveWithChannels({kPpout, kPpin}), ToPpout(Command(1, {1, 0})),
                                 ToPpout(Command(2, {3}))};
    for (const std::string* document : {&description, &small, &large}) {
        // in data PDUs of at most 8000 bytes, the last one flagged
        for (size_t at = 0; at < document->size(); at += 8000)
            script.push_back(ToPpout(Data(at + 8000 >= document->size(), document->substr(at, 8000))));
    }
    script.push_back(ToPpout(Command(2, {0})));
    const PrintRun run = RunPrinting(spooler, Concat(script), 6);
    EXPECT_EQ(run.errorInfo, 0x20040u) << "the script's close, nothing of ours";

    EXPECT_EQ(spooler.Events(), std::vector<std::string>{"job started"}) << "no attributes from a dropped description";
    EXPECT_EQ(spooler.Printed(), std::vector<std::string>{small});
    EXPECT_NE(access(spooler.getSpoolPath(), F_OK), 0) << "the dropped document's spool file";
    EXPECT_EQ(run.replies, Hex({Words({20, 10, 6, 0, 32}), Words({16, 11, 1024, 0}), Words({12, 12, 8}),
                                Words({12, 12, 1}), Words({12, 12, 8}), Words({16, 11, 1024, 0})}));
}
