// The driver as its users run it: the program itself, its exit status, its messages and its JSON
// line, against scripted servers on real loopback connections.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Session/IOScripts_helpers.h"
#include "tools/common/StreamRecord.h"
#include "tests/Session/ScriptedServer_helpers.h"
#include "tests/e2e/LoopbackServer_helpers.h"

using namespace qeltest;

namespace {

struct Ran {
    int exit = -1;  // -1: killed at the time limit
    std::string out, err;
    // The last line of the output: the JSON report.
    std::string json() const {
        const size_t end = out.find_last_not_of('\n');
        if (end == std::string::npos) return "";
        const size_t start = out.rfind('\n', end);
        return out.substr(start == std::string::npos ? 0 : start + 1, end + 1 - (start == std::string::npos ? 0 : start + 1));
    }
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs the driver with a password in its environment; killed after 60 s. The process that runs it
// first touches `touchedBytes` of memory of its own, as a large launcher would have.
Ran RunDriver(const std::vector<std::string>& args, size_t touchedBytes = 0) {
    const std::string out = ::testing::TempDir() + "driver-" + std::to_string(getpid()) + ".out";
    const std::string err = out.substr(0, out.size() - 4) + ".err";
    const pid_t child = fork();
    if (child == 0) {
        if (touchedBytes) {
            void* memory = mmap(nullptr, touchedBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
            if (memory == MAP_FAILED) _exit(126);
            std::memset(memory, 1, touchedBytes);
        }
        if (!freopen(out.c_str(), "w", stdout) || !freopen(err.c_str(), "w", stderr)) _exit(127);
        setenv("QEL_PASSWORD", "x", 1);
        std::vector<char*> argv{const_cast<char*>(QEL_DRIVER)};
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(QEL_DRIVER, argv.data());
        _exit(127);
    }
    Ran ran;
    int status = 0;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > limit) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (status != -1 && WIFEXITED(status)) ran.exit = WEXITSTATUS(status);
    ran.out = ReadFile(out);
    ran.err = ReadFile(err);
    std::remove(out.c_str());
    std::remove(err.c_str());
    return ran;
}

// A top-level field of the flat JSON line: a string without its quotes, anything else as written.
std::string Field(const std::string& json, const std::string& name) {
    const std::string key = "\"" + name + "\":";
    size_t at = json.find(key);
    if (at == std::string::npos) return "<missing>";
    at += key.size();
    if (json[at] == '"') {
        std::string value;
        for (++at; at < json.size() && json[at] != '"'; ++at) {
            if (json[at] == '\\' && at + 1 < json.size()) ++at;
            value += json[at];
        }
        return value;
    }
    return json.substr(at, json.find_first_of(",}", at) - at);
}

// The client's X.224 Connection Request is one TPKT: once more than that has arrived, the client
// has started TLS on top of it.
bool PastTheRequest(const Bytes& in) { return in.size() >= 4 && in.size() > size_t(in[2] << 8 | in[3]); }

}  // namespace

TEST(DriverCommand, HelpAndAnOversizedDesktopAnswerOnTheCommandLine) {
    struct Case {
        std::vector<std::string> args;
        int exit;
        bool onStdout;       // where the text goes
        const char* text;
    } cases[] = {
        {{"--help"}, 0, true, "usage: qelrdp-connect"},
        {{"-h"}, 0, true, "usage: qelrdp-connect"},
        {{"--port", "1", "--size", "8192x8192"}, 2, false, "a desktop may take at most 64 MiB"},
    };
    for (const Case& c : cases) {
        const Ran ran = RunDriver(c.args);
        EXPECT_EQ(ran.exit, c.exit) << c.args.back() << "\n" << ran.out << ran.err;
        EXPECT_NE((c.onStdout ? ran.out : ran.err).find(c.text), std::string::npos) << c.args.back() << "\n" << ran.out << ran.err;
        EXPECT_EQ(ran.out.find("\"status\""), std::string::npos) << "no session, no report: " << ran.out;
    }
}

// Asked for auto (TLS or NLA), the server selects one and then cuts the handshake: the report
// names what it selected, in the field and in the meaning.
TEST(DriverCommand, TheSelectedProtocolIsReportedWhenItsHandshakeIsCut) {
    struct Case {
        uint32_t selected;
        const char* security;
    } cases[] = {{1, "tls"}, {2, "nla"}};
    for (const Case& c : cases) {
        LoopbackServer server(ConfirmSelecting(c.selected), PastTheRequest);
        ASSERT_TRUE(server.listening());
        const Ran ran = RunDriver({"--port", std::to_string(server.port()), "--security", "auto", "--accept-certificate",
                                   "--timeout", "10"});
        const std::string json = ran.json();
        EXPECT_EQ(ran.exit, 1) << json;
        EXPECT_EQ(Field(json, "status"), "confirmed") << json;
        EXPECT_EQ(Field(json, "security"), c.security) << json;
        EXPECT_EQ(Field(json, "error_info"), "0x00020032") << json;
        EXPECT_NE(Field(json, "error_meaning").find(std::string("(setting up ") + c.security + ")"), std::string::npos)
            << json;
    }
}

// A TLS request answered with CredSSP: refused, and the reason says why, not "failureCode".
TEST(DriverCommand, AConfirmSelectingAnUnrequestedProtocolIsNamed) {
    LoopbackServer server(ConfirmSelecting(2));
    ASSERT_TRUE(server.listening());
    const Ran ran = RunDriver({"--port", std::to_string(server.port()), "--security", "tls", "--timeout", "10"});
    const std::string json = ran.json();
    EXPECT_EQ(ran.exit, 1) << json;
    EXPECT_EQ(Field(json, "error_info"), "0x00020001") << json;
    EXPECT_EQ(Field(json, "error_reason"), "Connection Confirm: selectedProtocol not requested") << json;
    EXPECT_EQ(Field(json, "security"), "none") << "nothing was selected that the client could use: " << json;
}

TEST(DriverCommand, ABracketedIpv6LiteralIsConnectedTo) {
    // The server answers on ::1 only, with the negotiation failure "CredSSP required".
    LoopbackServer server(ConfirmFailure(5), nullptr, true);
    if (!server.listening()) GTEST_SKIP() << "no IPv6 loopback";
    const Ran ran = RunDriver({"--host", "[::1]", "--port", std::to_string(server.port()), "--security", "tls",
                               "--timeout", "10"});
    const std::string json = ran.json();
    EXPECT_TRUE(server.accepted()) << json;
    EXPECT_EQ(Field(json, "status"), "confirmed") << json;
    EXPECT_EQ(Field(json, "error_info"), "0xc0000005") << json;
}

// The driver's own TCP connection fails: the reason names the step and what it found.
TEST(DriverCommand, AFailedTcpConnectionSaysWhatFailed) {
    // A port of the loopback that was free a moment ago: nothing listens there.
    const int probe = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(probe, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(bind(probe, reinterpret_cast<sockaddr*>(&address), length), 0);
    ASSERT_EQ(getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::string closedPort = std::to_string(ntohs(address.sin_port));
    close(probe);
    const struct {
        std::vector<std::string> args;
        const char* reason;
    } cases[] = {
        {{"--port", closedPort}, "TCP connect: connection refused"},
        {{"--host", "no-such-host.invalid", "--port", "3389"}, "name lookup: no-such-host.invalid does not resolve"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        args.insert(args.end(), {"--timeout", "5"});
        const Ran ran = RunDriver(args);
        const std::string json = ran.json();
        EXPECT_EQ(ran.exit, 1) << json;
        EXPECT_EQ(Field(json, "status"), "tcp_failed") << json;
        EXPECT_EQ(Field(json, "error_reason"), c.reason) << json;
    }
}

// Far more moves than a one-second stay can carry: the stay keeps its length and the report says
// how many went out and how many it left.
TEST(DriverCommand, MouseMovesSpreadOverTheStayAndTheRestAreCounted) {
    LoopbackServer server(Concat({ServerUpToLicensing(), Activation()}));
    ASSERT_TRUE(server.listening());
    const Ran ran = RunDriver({"--port", std::to_string(server.port()), "--security", "rdp", "--input-delay", "0",
                               "--stay", "1", "--mouse-moves", "10000000", "--timeout", "10"});
    const std::string json = ran.json();
    ASSERT_NE(ran.exit, -1) << "the driver was still sending at the time limit";
    EXPECT_EQ(Field(json, "status"), "active") << json;
    const long sent = std::atol(Field(json, "mouse_moves_sent").c_str());
    const long left = std::atol(Field(json, "mouse_moves_left").c_str());
    EXPECT_GT(sent, 0) << json;
    EXPECT_GT(left, 0) << json;
    EXPECT_EQ(sent + left, 10000000) << json;
}

// The driver's --replay on one of our recordings: whole, the end the client asked for; cut just
// before the client's disconnect request (every PDU whole), a server that ended the session.
TEST(DriverCommand, AReplayCutBeforeItsEndIsTheServersEnd) {
    std::vector<QelTools::StreamRecord> records;
    std::string error;
    const std::string fixture = std::string(QEL_E2E_FIXTURES) + "/xrdp-tls-rle16-active.rec.gz";
    ASSERT_TRUE(QelTools::ReadStreamRecords(fixture, records, error)) << error;
    size_t end = 0;
    while (end < records.size() && records[end].tag != QelTools::StreamRecord::DisconnectRequest) ++end;
    ASSERT_LT(end, records.size()) << "the recording holds the client's disconnect request";
    records.resize(end);
    const std::string cut = ::testing::TempDir() + "cut-" + std::to_string(getpid()) + ".rec";
    {
        QelTools::StreamRecordWriter writer;
        ASSERT_TRUE(writer.Open(cut));
        for (const QelTools::StreamRecord& r : records) writer.Write(r.tag, r.bytes.data(), r.bytes.size());
        ASSERT_TRUE(writer.ok());
    }
    const Ran whole = RunDriver({"--replay", fixture, "--security", "tls", "--bpp", "16"});
    EXPECT_EQ(whole.exit, 0) << whole.err;
    EXPECT_EQ(Field(whole.json(), "error_info"), "0x00000000") << whole.json();
    const Ran ran = RunDriver({"--replay", cut, "--security", "tls", "--bpp", "16"});
    std::remove(cut.c_str());
    EXPECT_NE(ran.exit, 0);
    EXPECT_EQ(Field(ran.json(), "status"), "active") << ran.json();
    EXPECT_EQ(Field(ran.json(), "error_info"), "0x00020040") << ran.json();
}

// The driver's peaks are its own: 256 MiB its launcher touched before the exec are not in them.
TEST(DriverCommand, PeakResidentMemoryIsTheDriversOwn) {
    const std::string fixture = std::string(QEL_E2E_FIXTURES) + "/xrdp-tls-rle16-active.rec.gz";
    const long touchedKb = 256 * 1024;
    const Ran ran = RunDriver({"--replay", fixture, "--security", "tls", "--bpp", "16"}, size_t(touchedKb) * 1024);
    ASSERT_EQ(ran.exit, 0) << ran.err;
    const std::string json = ran.json();
    const long start = std::stol(Field(json, "peak_rss_kb_start"));
    const long end = std::stol(Field(json, "peak_rss_kb_end"));
    EXPECT_GT(start, 0) << json;
    EXPECT_LE(start, end) << json;
    EXPECT_GE(end, std::stol(Field(json, "rss_kb_end"))) << json;
    EXPECT_LT(end, touchedKb / 2) << json;
}
