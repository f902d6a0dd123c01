// A print job from the scripted server over a real connection, spooled by the Android print
// spooler: every document's spool file equals what the server sent, and the job description's
// attributes reach the Java side.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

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

}  // namespace

TEST(PrinterSession, ThreeDocumentJobIsSpooledAndItsAttributesReachJava) {
    char templ[] = "/tmp/qelppXXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    const std::string dir = std::string(templ) + "/";
    RecordingSpooler spooler;
    ASSERT_TRUE(spooler.SetPath(dir.c_str()));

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
    LiveSession live(server);
    live.advanced().DisableSeamlessRedirection(1);
    live.advanced().setUniversalPrinting(1, &spooler);
    live.Start();
    ASSERT_TRUE(live.WaitForMessages(kPpin, 6));
    live.Finish();
    EXPECT_EQ(live.result, 0);
    EXPECT_EQ(live.connecter().getErrorInfo(), 0x20040u) << "the script's close: ended by the server";

    EXPECT_EQ(spooler.Events(), (std::vector<std::string>{"job started", "attributes Quarterly report 600 600 2 0 1"}));
    EXPECT_EQ(spooler.Printed(), (std::vector<std::string>{first, second}));
    const std::vector<Bytes> replies = live.Sent(kPpin);
    const std::vector<Bytes> expected = {Words({20, 10, 6, 0, 32}), Words({16, 11, 1024, 0}), Words({12, 12, 1}),
                                         Words({12, 12, 1}),         Words({12, 12, 1}),         Words({16, 11, 1024, 0})};
    ASSERT_EQ(replies.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(ToHex(replies[i]), ToHex(expected[i])) << i;
    std::system(("rm -rf '" + dir + "'").c_str());
}
