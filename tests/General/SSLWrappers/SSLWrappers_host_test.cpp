// The TLS wrapper against the openssl command line's s_server, with certificates made by the
// command line too: what we read out of a connection must equal what the tool prints.
#include "General/SSLWrappers/SSLWrappers.h"

#include "General/SSLWrappers/SSLInitialize.h"
#include "General/SSLWrappers/TlsPeer_helpers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves it to the program to declare this variable. It is passed on so that the spawned
// tool inherits the test's environment.
extern char** environ;

namespace {

// Output of a shell command (binary safe), or "" when it failed.
std::string run(const std::string& command) {
    std::string out;
    FILE* p = popen((command + " 2>/dev/null").c_str(), "r");
    if (!p) return out;
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
    // Output counts only if the command exits with 0. Partial output of a failed command is
    // dropped, so callers need just one check for an empty string.
    return pclose(p) == 0 ? out : std::string();
}

// openssl s_server on 127.0.0.1 (an ephemeral port), ended at scope end.
class SServer {
public:
    // Starts the tool on two pipes and reads its output until the listening port is known. Nothing
    // is thrown: if a pipe, the spawn or the wait fails, port() stays 0, and tests must check that
    // before connecting.
    explicit SServer(const std::vector<std::string>& options) {
        // Port 0 lets the kernel choose a free port, which is why the real one has to be read
        // back. With -naccept 1 the tool serves a single connection, so a test needs a new server
        // for each connect.
        std::vector<std::string> args = {"openssl", "s_server", "-accept", "127.0.0.1:0", "-naccept", "1", "-ign_eof"};
        args.insert(args.end(), options.begin(), options.end());
        std::vector<char*> argv;
        // The pointers refer into the strings of args, so args must not change between here and
        // the spawn.
        for (auto& a : args) argv.push_back(&a[0]);
        argv.push_back(nullptr);
        // Standard input stays open and silent: at its end the tool would stop serving.
        int in[2], out[2];
        // An early return leaves the members at their defaults of -1, which the destructor takes
        // as nothing to stop or close.
        if (pipe(in) != 0) return;
        if (pipe(out) != 0) {
            close(in[0]);
            close(in[1]);
            return;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // The child drops its copies of the parent's ends. If it kept the write end of its own
        // input, closing that end in the parent could never produce an end of file.
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        // The call returns an error number and may leave the pid unspecified on failure, so -1 is
        // put back for the checks on m_pid.
        if (posix_spawnp(&m_pid, "openssl", &actions, nullptr, argv.data(), environ) != 0) m_pid = -1;
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        // Without this the parent would itself hold a write end, and the read below would not see
        // end of file if the tool exited early.
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        // The tool prints "ACCEPT 127.0.0.1:<port>" once it listens.
        std::string text;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // The inner search yields npos while ACCEPT is missing, and a search starting at npos
        // finds nothing. The loop thus ends once a line break follows ACCEPT, when all digits of
        // the port have arrived.
        while (m_pid > 0 && text.find('\n', text.find("ACCEPT")) == std::string::npos &&
               std::chrono::steady_clock::now() < deadline) {
            pollfd p = {m_out, POLLIN, 0};
            // Waits at most 200 ms at a time, so the ten second deadline is looked at again even
            // if the tool prints nothing.
            if (poll(&p, 1, 200) <= 0) continue;
            char c[256];
            const ssize_t n = read(m_out, c, sizeof c);
            if (n <= 0) break;
            text.append(c, static_cast<size_t>(n));
        }
        const size_t at = text.find("ACCEPT 127.0.0.1:");
        if (at != std::string::npos) m_port = atoi(text.c_str() + at + 17);
    }
    ~SServer() {
        if (m_pid > 0) {
            // A process stopped by pause() keeps SIGTERM pending until it is continued. Without
            // SIGCONT first, waitpid would block forever.
            kill(m_pid, SIGCONT);
            kill(m_pid, SIGTERM);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_out >= 0) close(m_out);
        if (m_in >= 0) close(m_in);
    }
    // A copy would stop the same process and close the same descriptors a second time.
    SServer(const SServer&) = delete;
    SServer& operator=(const SServer&) = delete;
    int port() const { return m_port; }
    // Call it only once port() is known to be non-zero: a pid of -1 makes kill address every
    // process it may signal.
    void pause() { kill(m_pid, SIGSTOP); }

private:
    pid_t m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    int m_port = 0;
};

// A CA and a leaf signed by it, all made by the command line, RSA keys.
class CommandLinePki {
public:
    CommandLinePki() {
        const std::string d = dir.path();
        // The openssl commands write their results to files, so the final echo is what makes the
        // output non-empty, and it runs only if everything before it succeeded. The leaf is not
        // attempted without a CA to sign it.
        ok = !run("openssl req -x509 -newkey rsa:2048 -nodes -keyout " + d + "/ca.key -out " + d +
                  "/ca.pem -subj /CN=CommandLineCA -days 2 && echo ok")
                  .empty() &&
             !run("openssl req -newkey rsa:2048 -nodes -keyout " + d + "/leaf.key -out " + d +
                  "/leaf.csr -subj /CN=leaf.test && openssl x509 -req -in " + d + "/leaf.csr -CA " + d +
                  "/ca.pem -CAkey " + d + "/ca.key -CAcreateserial -out " + d + "/leaf.pem -days 2 && echo ok")
                  .empty();
    }
    std::string file(const std::string& name) const { return dir.file(name); }
    bool ok = false;

private:
    ScratchDir dir;
};

// The certificates are made once and shared by the whole suite, while each test gets a client
// context of its own.
class SServerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        SSLLibrary_Initialize();
        pki = new CommandLinePki;
    }
    static void TearDownTestSuite() {
        delete pki;
        pki = nullptr;
    }
    void SetUp() override {
        // The skip returns from SetUp with client still null. TearDown runs all the same and
        // relies on the release accepting that.
        if (!pki->ok) GTEST_SKIP() << "the openssl command line is not usable";
        client = SSL_InitializeClient(QEL_SSLMETHOD_NO_SSLV3, nullptr, nullptr, nullptr,
                                      SSL_OP_NO_COMPRESSION | SSL_OP_DONT_INSERT_EMPTY_FRAGMENTS);
    }
    void TearDown() override {
        SSL_UnInitialize(&client);
        ERR_clear_error();
    }
    std::vector<std::string> leafOptions() const {
        // The CA is sent along with the leaf, which is why the chain test expects two
        // certificates.
        return {"-cert", pki->file("leaf.pem"), "-key", pki->file("leaf.key"), "-cert_chain", pki->file("ca.pem")};
    }
    _SSLSOCKETINFO* connect(const SServer& server, int timeoutSec = 5) {
        return SSL_Connect(client, L"127.0.0.1", server.port(), 0, timeoutSec, true, false, nullptr);
    }

    static CommandLinePki* pki;
    void* client = nullptr;
};
CommandLinePki* SServerTest::pki = nullptr;

TEST_F(SServerTest, HandshakeAndExactReadsAndWritesBothVersions) {
    for (const char* version : {"-tls1_2", "-tls1_3"}) {
        std::vector<std::string> options = leafOptions();
        options.push_back("-rev");  // each line comes back reversed
        options.push_back(version);
        SServer server(options);
        ASSERT_NE(0, server.port());
        _SSLSOCKETINFO* record = connect(server);
        ASSERT_NE(nullptr, record) << version;
        EXPECT_STREQ(std::string(version) == "-tls1_2" ? "TLSv1.2" : "TLSv1.3", SSL_get_version(record->ssl));

        // The letters repeat every 26 places, so lost or swapped pieces show up in the comparison.
        // The last index, 2999, gives 'j', with which the reversed line must begin.
        std::string longLine(3000, 'a');
        for (size_t i = 0; i < longLine.size(); ++i) longLine[i] = static_cast<char>('a' + i % 26);
        const std::string sent = "hello world\n" + longLine + "\n";
        // One write of 12 + 3001 = 3013 bytes carries both lines.
        ASSERT_TRUE(SSL_SocketWrite(record, sent.data(), static_cast<int>(sent.size())));
        std::string first(12, 0), second(longLine.size() + 1, 0);
        // Asks for exactly the 12 bytes of the first reply. Whatever else has arrived must stay
        // available for the next read.
        ASSERT_TRUE(SSL_SocketRead(record, &first[0], 12));
        EXPECT_EQ("dlrow olleh\n", first);
        ASSERT_TRUE(SSL_SocketRead(record, &second[0], static_cast<int>(second.size())));
        EXPECT_EQ(std::string(longLine.rbegin(), longLine.rend()) + "\n", second);
        SSL_CloseSocket(&record);
        SSL_FreeStructs(&record);
    }
}

TEST_F(SServerTest, ChainAndKeyMatchTheCommandLine) {
    SServer server(leafOptions());
    ASSERT_NE(0, server.port());
    _SSLSOCKETINFO* record = connect(server);
    ASSERT_NE(nullptr, record);

    const std::string leafDer = run("openssl x509 -in " + pki->file("leaf.pem") + " -outform DER");
    const std::string caDer = run("openssl x509 -in " + pki->file("ca.pem") + " -outform DER");
    // Taken from the private key file and written in the bare PKCS #1 form, because that is the
    // form the wrapper is expected to return for an RSA key.
    const std::string keyDer = run("openssl rsa -in " + pki->file("leaf.key") + " -RSAPublicKey_out -outform DER");
    ASSERT_FALSE(leafDer.empty());
    ASSERT_FALSE(caDer.empty());
    ASSERT_FALSE(keyDer.empty());

    // Three calls: without arrays the function returns the count, with lengths alone it fills in
    // the sizes, and with buffers it copies the data, reading lengths as the capacities.
    ASSERT_EQ(2, SSL_GetPeerCertificateChainAsDER(record, nullptr, nullptr, 0));
    int lengths[2];
    ASSERT_EQ(2, SSL_GetPeerCertificateChainAsDER(record, nullptr, lengths, 2));
    std::string first(static_cast<size_t>(lengths[0]), 0), second(static_cast<size_t>(lengths[1]), 0);
    char* buffers[2] = {&first[0], &second[0]};
    ASSERT_EQ(2, SSL_GetPeerCertificateChainAsDER(record, buffers, lengths, 2));
    EXPECT_EQ(leafDer, first) << "the server's own certificate comes first";
    EXPECT_EQ(caDer, second);

    // The wrapper allocates the buffer, so it goes back through SSL_Free.
    char* key = nullptr;
    const int size = SSL_GetPublicKeyAsDER(record, &key);
    ASSERT_GT(size, 0);
    EXPECT_EQ(keyDer, std::string(key, static_cast<size_t>(size))) << "PKCS #1 RSAPublicKey";
    SSL_Free(key);
    SSL_FreeStructs(&record);
}

TEST_F(SServerTest, ServerAlertsMapToTheirReasons) {
    {
        // TLS 1.2: the missing client certificate fails the handshake itself.
        std::vector<std::string> options = leafOptions();
        // -Verify demands a client certificate and -verify_return_error turns its absence into a
        // failure; the client context has none to offer.
        for (const char* o : {"-tls1_2", "-Verify", "1", "-verify_return_error"}) options.push_back(o);
        SServer server(options);
        ASSERT_NE(0, server.port());
        EXPECT_EQ(nullptr, connect(server));
        const unsigned long code = SSL_GetLastError(nullptr);
        EXPECT_EQ(SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE, SSL_GetSslReason(code));
        // OpenSSL reports a received alert as 1000 plus the alert number, and handshake_failure is
        // 40.
        EXPECT_EQ(1040, SSL_AD_REASON_OFFSET + SSL_AD_HANDSHAKE_FAILURE);
    }
    {
        // TLS 1.3: the client finishes first; the alert arrives on the first read.
        std::vector<std::string> options = leafOptions();
        for (const char* o : {"-tls1_3", "-Verify", "1", "-verify_return_error"}) options.push_back(o);
        SServer server(options);
        ASSERT_NE(0, server.port());
        _SSLSOCKETINFO* record = connect(server);
        ASSERT_NE(nullptr, record);
        char c;
        EXPECT_LE(SSL_recv(record, &c, 1), 0);
        CStringT<char, wchar_t> text;
        const unsigned long code = SSL_GetLastError(&text);
        EXPECT_EQ(SSL_R_TLSV13_ALERT_CERTIFICATE_REQUIRED, SSL_GetSslReason(code)) << text.GetString();
        // The call before this one emptied the queue, so a second query must find nothing.
        EXPECT_EQ(0u, SSL_GetLastError(nullptr));
        SSL_FreeStructs(&record);
    }
}

TEST_F(SServerTest, StoppedServerCannotHoldTheHandshake) {
    SServer server(leafOptions());
    ASSERT_NE(0, server.port());
    server.pause();  // the kernel still completes the TCP connect; nothing answers the hello
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(nullptr, connect(server, 1));
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    // The limit is one second. The lower bound, with 100 ms of slack, shows that the timeout ended
    // the attempt and not an immediate refusal.
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 5000);
}

}  // namespace
