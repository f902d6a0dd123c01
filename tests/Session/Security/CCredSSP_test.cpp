// CredSSP against scripted peers: a server that runs real NTLMv2 (computed independently), and
// byte-level scripts for the error table, the echo check, split reads and transfer failures.
#include "Session/Security/CCredSSP.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <functional>

#include "Session/NtlmTestServer_helpers.h"
#include "PublishedVectors.h"
#include "Session/CRdpConnecter.h"
#include "Session/Security/TSRequest.h"
#include "tests/Session/ScriptedServer_helpers.h"

using PublishedVectors::Hex;
using ReferenceCrypto::Bytes;
using ReferenceCrypto::Cat;
using ReferenceCrypto::Utf16;
using RDP::CCredSSP;
using RDP::CredSSPCode;
using RDP::TSRequest;

namespace {

Bytes View(const RdpReader& b) { return Bytes(b.p, b.p + b.remaining()); }

// DER of a TSRequest the way a server sends one.
Bytes Request(const Bytes* nego, const Bytes* pub, uint32_t version = 3) {
    Bytes out(2048);
    Bytes n = nego ? *nego : Bytes(), p = pub ? *pub : Bytes();
    RdpBuffer nb(n.data(), n.size()), pb(p.data(), p.size()), o(out.data(), out.size());
    EXPECT_TRUE(TSRequest::Write(o, nego ? &nb : nullptr, pub ? &pb : nullptr, nullptr));
    out.resize(o.p - out.data());
    const Bytes versionField{0xA0, 0x03, 0x02, 0x01};
    auto at = std::search(out.begin(), out.end(), versionField.begin(), versionField.end());
    at[4] = static_cast<uint8_t>(version);
    return out;
}

Bytes ErrorCode(uint32_t code) {
    return Cat({Hex("30 0D A0 03 02 01 03 A4 06 02 04"),
                Bytes{static_cast<uint8_t>(code >> 24), static_cast<uint8_t>(code >> 16), static_cast<uint8_t>(code >> 8),
                      static_cast<uint8_t>(code)}});
}

// A transport whose peer answers each message the client sends.
struct Peer : RDP::ICredSSPTransport {
    Bytes key = Cat({Hex("30 48 02 41 00"), Bytes(64, 0xB7), Hex("02 03 01 00 01")});
    std::function<Bytes(const Bytes& sent, int index)> answer;
    std::vector<Bytes> sent;
    std::deque<uint8_t> pending;
    size_t chunk = 0;           // at most this many bytes per read (0: as asked)
    int tlsError = 3;
    int sendShort = -1;         // index of the send that writes one byte less
    int verifyAnswer = 1;
    std::vector<std::string> events;
    std::vector<unsigned> asked;
    int released = 0;

    int Send(const unsigned char* data, unsigned length) override {
        Bytes m(data, data + length);
        events.push_back("send");
        sent.push_back(m);
        if (static_cast<int>(sent.size()) - 1 == sendShort) return static_cast<int>(length) - 1;
        if (answer) {
            Bytes reply = answer(m, static_cast<int>(sent.size()) - 1);
            pending.insert(pending.end(), reply.begin(), reply.end());
        }
        return static_cast<int>(length);
    }
    int Receive(unsigned char* data, unsigned length) override {
        asked.push_back(length);
        if (pending.empty()) return 0;
        size_t n = std::min<size_t>(length, pending.size());
        if (chunk) n = std::min(n, chunk);
        for (size_t i = 0; i < n; ++i) {
            data[i] = pending.front();
            pending.pop_front();
        }
        return static_cast<int>(n);
    }
    int GetTLSLastError() override { return tlsError; }
    bool AcquireTLSPublicKey(RdpReader& k) override {
        events.push_back("key");
        k = RdpBuffer(key.data(), key.size());
        return true;
    }
    void ReleaseTLSPublicKey(RdpReader& k) override {
        ++released;
        k = RdpBuffer();
    }
    int VerifyTLSCertificate() override {
        events.push_back("verify");
        return verifyAnswer;
    }
};

RDP::GSSCredentials Credentials(const char* domain = "Domain") {
    RDP::GSSCredentials c;
    c.user = "User";
    c.password = "Password";
    c.domain = domain;
    c.hostname = "PHONE";
    c.server = "rdp.example.test";
    return c;
}

// A context that passes messages through unchanged, for the byte-level scripts.
struct PlainContext : RDP::IGSSAPI {
    int InitSecContext(const RdpReader* input, RdpBuffer& output) override {
        const Bytes token = input ? Bytes{'A', 'U', 'T', 'H'} : Bytes{'N', 'E', 'G'};
        std::copy(token.begin(), token.end(), output.out_ptr());
        output = RdpBuffer(output.out_ptr(), token.size());
        return input ? 0 : 1;
    }
    int CompleteSecContext() override { return 0; }
    void DeleteSecContext() override {}
    int Wrap(const RdpReader& in, RdpBuffer& out) override {
        if (!out.has(in.remaining())) return 200;
        std::copy(in.p, in.end, out.out_ptr());
        out = RdpBuffer(out.out_ptr(), in.remaining());
        return 0;
    }
    int UnWrap(const RdpReader& in, RdpBuffer& out) override { return Wrap(in, out); }
    unsigned GetMinWrapBufferSize(unsigned n) override { return n; }
};

struct Scripted {
    Peer peer;
    RDP::CSecurityManager store;
    RDP::CredSSPResult result;
    RDP::GSSCredentials credentials = Credentials();
    int Run() {
        PlainContext context;
        RdpReader key;
        const int r = CCredSSP::InitCSSP(&context, credentials, peer, store, key, result);
        if (key.p) peer.ReleaseTLSPublicKey(key);
        return r;
    }
};

Bytes Echo(Bytes key) {
    key[0] = static_cast<uint8_t>(key[0] + 1);
    return key;
}

// SHA-256 over the magic with its NUL, the nonce and the key: the binding of versions 5 and 6.
Bytes BindingHash(const char* magic, const Bytes& nonce, const Bytes& key) {
    return ReferenceCrypto::Sha256(Cat({Bytes(magic, magic + std::strlen(magic) + 1), nonce, key}));
}
const char kClientToServer[] = "CredSSP Client-To-Server Binding Hash";
const char kServerToClient[] = "CredSSP Server-To-Client Binding Hash";

}  // namespace

// Version 6 binds the key with SHA-256 over a fresh client nonce; a server that answers with version 3
// gets the version 2-4 echo of the key plus one. Either way the credentials go only behind the proof.
TEST(CCredSSP, FullExchangeWithAnIndependentNtlmServer) {
    struct Case {
        const char* domain;
        uint32_t serverVersion;
    } cases[] = {{"Domain", 6}, {"", 6}, {"Domain", 3}, {"Domain", 5}};
    for (const Case& c : cases) {
        const char* domain = c.domain;
        SCOPED_TRACE(std::string(domain) + " v" + std::to_string(c.serverVersion));
        const bool hashed = c.serverVersion >= 5;
        NtlmTest::Server server("USER", "Password", domain, 0xE28A8235,
                                Cat({NtlmTest::AvPair(1, Utf16("Server")), NtlmTest::AvEol()}));
        Peer peer;
        Bytes negotiate;
        std::string why;
        Bytes credentialsSent;
        peer.answer = [&](const Bytes& m, int index) -> Bytes {
            Bytes copy = m;
            TSRequest r;
            EXPECT_TRUE(TSRequest::Parse(RdpBuffer(copy.data(), copy.size()), r));
            if (index == 0) {
                negotiate = View(r.negoToken);
                Bytes challenge = server.Challenge();
                return Request(&challenge, nullptr, c.serverVersion);
            }
            if (index == 1) {
                EXPECT_TRUE(server.Accept(negotiate, View(r.negoToken), &why)) << why;
                Bytes bound;
                EXPECT_TRUE(server.UnwrapFromClient(View(r.pubKeyAuth), bound, &why)) << why;
                const Bytes nonce = View(r.clientNonce);
                if (!hashed) {
                    EXPECT_TRUE(nonce.empty());
                    EXPECT_EQ(bound, peer.key);
                    Bytes echo = server.WrapToClient(Echo(bound));
                    return Request(nullptr, &echo, c.serverVersion);
                }
                EXPECT_EQ(nonce.size(), 32u);
                EXPECT_EQ(bound, BindingHash(kClientToServer, nonce, peer.key));
                Bytes answer = server.WrapToClient(BindingHash(kServerToClient, nonce, peer.key));
                return Request(nullptr, &answer, c.serverVersion);
            }
            EXPECT_TRUE(r.hasAuthInfo);
            return Bytes();
        };
        RDP::CSecurityManager store;
        RDP::CredSSPResult result;
        result.errorCode = 77;
        RDP::GSSCredentials credentials = Credentials(domain);
        ASSERT_EQ(CCredSSP::Init(credentials, peer, store, result), CredSSPCode::Success);
        EXPECT_EQ(result.errorCode, 0u);
        ASSERT_EQ(peer.sent.size(), 3u);
        EXPECT_EQ(peer.sent[0].size(), 57u);
        EXPECT_EQ(Bytes(peer.sent[0].begin(), peer.sent[0].begin() + 17),
                  Hex("30 37 A0 03 02 01 06 A1 30 30 2E 30 2C A0 2A 04 28"));
        // The key was checked before anything went out, and released at the end.
        EXPECT_EQ(peer.events, (std::vector<std::string>{"key", "verify", "send", "send", "send"}));
        EXPECT_EQ(peer.released, 1);
        EXPECT_TRUE(store.IsStoredTLSPublicKeyEqualTo(RdpBuffer(peer.key.data(), peer.key.size())));

        // The delegated credentials, unsealed by the server.
        Bytes last = peer.sent[2];
        TSRequest r;
        ASSERT_TRUE(TSRequest::Parse(RdpBuffer(last.data(), last.size()), r));
        // authInfo: [2] { OCTET STRING }, found by hand since the reader leaves it to the server.
        const Bytes tail(last.begin() + 7, last.end());
        ASSERT_EQ(tail[0], 0xA2);
        const size_t header = tail[1] & 0x80 ? 2 + (tail[1] & 0x7F) : 2;
        const size_t octets = tail[header + 1] & 0x80 ? 2 + (tail[header + 1] & 0x7F) : 2;
        Bytes plain;
        ASSERT_TRUE(server.UnwrapFromClient(Bytes(tail.begin() + header + octets, tail.end()), plain, &why)) << why;
        const Bytes domainName = Utf16(*domain ? domain : "rdp.example.test");
        Bytes expected(256);
        RdpBuffer w(expected.data(), expected.size());
        const Bytes user = Utf16("User"), password = Utf16("Password");
        ASSERT_TRUE(TSRequest::WriteCredentials(w, RdpReader(domainName.data(), domainName.size()),
                                                RdpReader(user.data(), user.size()),
                                                RdpReader(password.data(), password.size())));
        expected.resize(w.p - expected.data());
        EXPECT_EQ(plain, expected);
    }
}

TEST(CCredSSP, ServerKeyIsJudgedBeforeAnythingIsSent) {
    Scripted refused;
    refused.peer.verifyAnswer = 0;
    EXPECT_EQ(refused.Run(), CredSSPCode::CertificateRejected);
    EXPECT_TRUE(refused.peer.sent.empty());
    EXPECT_FALSE(refused.store.IsStoredTLSPublicKeyEqualTo(RdpBuffer(refused.peer.key.data(), refused.peer.key.size())));

    // A key accepted before is not asked about again.
    Scripted known;
    known.store.StoreTLSPublicKey(RdpBuffer(known.peer.key.data(), known.peer.key.size()));
    known.peer.verifyAnswer = 0;
    known.peer.answer = [](const Bytes&, int) { return ErrorCode(0xC000006D); };
    EXPECT_EQ(known.Run(), CredSSPCode::CredentialsRefused);
    EXPECT_EQ(known.peer.events, (std::vector<std::string>{"key", "send"}));

    struct NoKey : Peer {
        bool AcquireTLSPublicKey(RdpReader&) override { return false; }
    } noKey;
    RDP::CSecurityManager store;
    RDP::CredSSPResult result;
    EXPECT_EQ(CCredSSP::Init(Credentials(), noKey, store, result), CredSSPCode::Failure);
    EXPECT_TRUE(noKey.sent.empty());
}

TEST(CCredSSP, ServerErrorCodes) {
    struct Case {
        uint32_t code;
        int expected;
        uint32_t kept;
    } cases[] = {
        {0xC000006D, 401, 0}, {0xC0000149, 401, 0}, {0x80090302, 212, 0}, {0xC0000418, 212, 0},
        {0xC000042D, 212, 0}, {0xC0000072, 404, 0xC0000072}, {0x00000001, 404, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        Scripted s;
        s.peer.answer = [&](const Bytes&, int) { return ErrorCode(c.code); };
        EXPECT_EQ(s.Run(), c.expected);
        EXPECT_EQ(s.result.errorCode, c.kept);
    }
}

TEST(CCredSSP, MalformedAndUnexpectedAnswers) {
    const Bytes challenge{'C', 'H'};
    struct Case {
        const char* name;
        Bytes reply;
        int expected;
    } cases[] = {
        {"version 2 is accepted", Request(&challenge, nullptr, 2), -1},
        {"version 1", Request(&challenge, nullptr, 1), 200},
        {"version 0", Request(&challenge, nullptr, 0), 200},
        {"only a version", Hex("30 05 A0 03 02 01 03"), 402},
        {"authInfo from the server", Hex("30 0B A0 03 02 01 03 A2 04 04 02 01 02"), 200},
        {"unknown tag", Hex("30 09 A0 03 02 01 03 A6 02 05 00"), 200},
        {"declared beyond 1024 bytes", Hex("30 82 04 00 A0 03 02 01 03"), 200},
        {"not a sequence", Hex("A0 03 02 01 03"), 200},
        {"empty token", Hex("30 0F A0 03 02 01 03 A1 08 30 06 30 04 A0 02 04 00"), 402},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s;
        s.peer.answer = [&](const Bytes&, int index) { return index == 0 ? c.reply : ErrorCode(0xC000006D); };
        const int r = s.Run();
        if (c.expected < 0) {
            EXPECT_EQ(r, 401);  // got past the first answer
        } else {
            EXPECT_EQ(r, c.expected);
            EXPECT_EQ(s.peer.sent.size(), 1u);
        }
        if (std::string(c.name) == "declared beyond 1024 bytes") {
            EXPECT_EQ(s.peer.asked.size(), 2u);  // the header only
        }
    }
}

TEST(CCredSSP, EchoMustBeTheKeyWithItsFirstBytePlusOne) {
    const Bytes key = Cat({Hex("30 48 02 41 00"), Bytes(64, 0xB7), Hex("02 03 01 00 01")});
    Bytes shortEcho = Echo(key);
    shortEcho.pop_back();
    Bytes longEcho = Cat({Echo(key), Bytes{0}});
    Bytes sameKey = key;
    Bytes lastByte = Echo(key);
    lastByte.back() ^= 1;
    struct Case {
        const char* name;
        Bytes echo;
        int expected;
    } cases[] = {
        {"exact", Echo(key), 0},       {"one byte short", shortEcho, 406}, {"one byte long", longEcho, 406},
        {"unchanged key", sameKey, 406}, {"last byte differs", lastByte, 406},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s;
        s.peer.key = key;
        const Bytes challenge{'C'};
        s.peer.answer = [&](const Bytes&, int index) {
            return index == 0 ? Request(&challenge, nullptr) : index == 1 ? Request(nullptr, &c.echo) : Bytes();
        };
        EXPECT_EQ(s.Run(), c.expected);
        EXPECT_EQ(s.peer.sent.size(), c.expected == 0 ? 3u : 2u);  // no credentials after a bad echo
    }

    Bytes ff = key;
    ff[0] = 0xFF;
    Bytes wrapped = ff;
    wrapped[0] = 0x00;
    EXPECT_FALSE(CCredSSP::VerifyServerCertificate(RdpBuffer(ff.data(), ff.size()), RdpBuffer(wrapped.data(), wrapped.size())));
}

TEST(CCredSSP, AnswersSplitOverManyReadsAreReadWholeAndNoFurther) {
    for (size_t chunk : {1u, 3u, 100u}) {
        SCOPED_TRACE(chunk);
        Scripted s;
        s.peer.chunk = chunk;
        const Bytes challenge(300, 0x43);  // long-form lengths
        s.peer.answer = [&](const Bytes&, int index) {
            // Bytes behind a TSRequest belong to what comes next and must stay unread.
            return index == 0 ? Request(&challenge, nullptr) : Cat({ErrorCode(0xC000006D), Bytes{0xEE, 0xEE}});
        };
        EXPECT_EQ(s.Run(), 401);
        EXPECT_EQ(s.peer.sent.size(), 2u);
        EXPECT_EQ(s.peer.pending, (std::deque<uint8_t>{0xEE, 0xEE}));
    }
}

TEST(CCredSSP, TransferFailures) {
    struct Case {
        const char* name;
        int tlsError;
        bool shortWrite;
        bool cutAnswer;
        int expected;
    } cases[] = {
        {"closed, NLA refused", 1, false, false, 212},    {"closed, credentials refused", 2, false, false, 401},
        {"closed, other", 3, false, false, 402},          {"short write, NLA refused", 1, true, false, 212},
        {"short write, credentials refused", 2, true, false, 401}, {"short write, other", 3, true, false, 403},
        {"closed inside an answer", 1, false, true, 402},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s;
        s.peer.tlsError = c.tlsError;
        if (c.shortWrite) s.peer.sendShort = 0;
        const Bytes challenge(40, 1);
        if (c.cutAnswer) {
            s.peer.answer = [&](const Bytes&, int) {
                Bytes m = Request(&challenge, nullptr);
                m.resize(m.size() - 5);
                return m;
            };
        }
        EXPECT_EQ(s.Run(), c.expected);
    }
}

// A server that refuses the AUTHENTICATE message may end TLS instead of answering: a clean close
// there is a logon failure, anything else stays a transport failure.
TEST(CCredSSP, ClosedInsteadOfAnsweringTheAuthenticateMessage) {
    struct Case {
        const char* name;
        int tlsError;
        int expected;
    } cases[] = {{"clean close", 0, 401}, {"TLS failure", 3, 402}, {"credentials refused", 2, 401}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Scripted s;
        s.peer.tlsError = c.tlsError;
        const Bytes challenge(40, 1);
        s.peer.answer = [&](const Bytes&, int index) { return index == 0 ? Request(&challenge, nullptr) : Bytes(); };
        EXPECT_EQ(s.Run(), c.expected);
        EXPECT_EQ(s.peer.sent.size(), 2u);
    }
    // A clean close before the challenge is still a broken line.
    Scripted early;
    early.peer.tlsError = 0;
    EXPECT_EQ(early.Run(), 402);
}

TEST(CCredSSP, CredentialsThatWouldNotFitAreRefused) {
    Scripted s;
    s.credentials.password = std::string(600, 'p').c_str();
    const Bytes challenge{'C'};
    s.peer.answer = [&](const Bytes&, int index) {
        return index == 0 ? Request(&challenge, nullptr) : index == 1 ? Request(nullptr, &s.peer.key) : Bytes();
    };
    s.peer.key[0] = 0x2F;  // so that the plain echo below carries first byte + 1
    Bytes echo = Echo(s.peer.key);
    s.peer.answer = [&](const Bytes&, int index) {
        return index == 0 ? Request(&challenge, nullptr) : index == 1 ? Request(nullptr, &echo) : Bytes();
    };
    EXPECT_EQ(s.Run(), 200);
    EXPECT_EQ(s.peer.sent.size(), 2u);
}

TEST(CCredSSP, TamperedEchoFailsTheSignature) {
    NtlmTest::Server server("USER", "Password", "Domain", 0xE28A8235,
                            Cat({NtlmTest::AvPair(1, Utf16("Server")), NtlmTest::AvEol()}));
    Peer peer;
    Bytes negotiate;
    std::string why;
    peer.answer = [&](const Bytes& m, int index) -> Bytes {
        Bytes copy = m;
        TSRequest r;
        TSRequest::Parse(RdpBuffer(copy.data(), copy.size()), r);
        if (index == 0) {
            negotiate = View(r.negoToken);
            Bytes challenge = server.Challenge();
            return Request(&challenge, nullptr);
        }
        server.Accept(negotiate, View(r.negoToken), &why);
        Bytes echo = server.WrapToClient(Echo(peer.key));
        echo[20] ^= 0x40;
        return Request(nullptr, &echo);
    };
    RDP::CSecurityManager store;
    RDP::CredSSPResult result;
    EXPECT_EQ(CCredSSP::Init(Credentials(), peer, store, result), CredSSPCode::BadSignature);
    EXPECT_EQ(peer.sent.size(), 2u);
    EXPECT_EQ(peer.released, 1);
}

namespace {

// The transport of a whole connection, every byte in a read of its own. Its server selects a protocol
// per connection; under HYBRID or HYBRID_EX it runs NTLMv2 over CredSSP (or refuses NLA by closing)
// and then sends what the test gives as the Early User Authorization Result.
struct NlaServer : RDP::IRdpSocket {
    explicit NlaServer(std::vector<uint32_t> selected) : selections(std::move(selected)) {}

    std::vector<uint32_t> selections;  // one per connection
    bool refuseNla = false;
    Bytes key = Cat({Hex("30 48 02 41 00"), Bytes(64, 0xB7), Hex("02 03 01 00 01")});
    NtlmTest::Server ntlm{"ALICE", "secret", "", 0xE28A8235, Cat({NtlmTest::AvPair(1, Utf16("Server")), NtlmTest::AvEol()})};
    Bytes authorisation;
    uint32_t version = 3;        // the TSRequest version the server answers with
    Bytes boundKey;              // when set, the key the server binds to (a relay's real server)
    bool credentialsReceived = false;
    std::vector<std::vector<Bytes>> sent{{}};  // per connection
    std::deque<uint8_t> pending;
    Bytes negotiate;
    bool tls = false, open = true;
    size_t connection = 0;
    int requests = 0;
    std::string why;

    int IsConnected() const override { return open ? 1 : 0; }
    int getLocalIPType() override { return 0; }
    RDP::RdpString getLocalIPString() override { return RDP::RdpString("10.0.0.2"); }
    RDP::RdpString getLocalHostName() override { return RDP::RdpString("phone"); }
    RDP::RdpString getMACAddress() override { return RDP::RdpString(""); }
    int getLocalPort() override { return 0; }
    int CloseSocket() override {
        open = false;
        return 1;
    }
    int Reconnect(RDP::RdpString, unsigned short) override {
        if (++connection >= selections.size()) return 0;
        sent.emplace_back();
        pending.clear();
        tls = false;
        open = true;
        requests = 0;
        return 1;
    }
    int InitTLS() override {
        tls = true;
        return 1;
    }
    int AcquireTLSPublicKey(RdpReader& k) override {
        k = RdpBuffer(key.data(), key.size());
        return 1;
    }
    int GetTLSLastError() override { return 1; }  // a closed TLS session refuses NLA
    int VerifyTLSCertificate() override { return 1; }
    int Send(const RdpReader* data, unsigned length) override {
        const Bytes m(data->p, data->p + length);
        sent.back().push_back(m);
        Bytes reply;
        if (!tls) {
            reply = qeltest::ConfirmSelecting(selections[connection]);
        } else if ((selections[connection] & 0xA) && requests < 3) {
            Bytes copy = m;
            TSRequest r;
            EXPECT_TRUE(TSRequest::Parse(RdpBuffer(copy.data(), copy.size()), r));
            if (refuseNla) {
                open = false;
            } else if (requests == 0) {
                negotiate = View(r.negoToken);
                Bytes challenge = ntlm.Challenge();
                reply = Request(&challenge, nullptr, version);
            } else if (requests == 1) {
                EXPECT_TRUE(ntlm.Accept(negotiate, View(r.negoToken), &why)) << why;
                Bytes plain;
                EXPECT_TRUE(ntlm.UnwrapFromClient(View(r.pubKeyAuth), plain, &why)) << why;
                const Bytes& bound = boundKey.empty() ? key : boundKey;
                Bytes answer = ntlm.WrapToClient(version >= 5 ? BindingHash(kServerToClient, View(r.clientNonce), bound)
                                                              : Echo(boundKey.empty() ? plain : boundKey));
                reply = Request(nullptr, &answer, version);
            } else {
                EXPECT_TRUE(r.hasAuthInfo);
                credentialsReceived = r.hasAuthInfo;
                reply = authorisation;
            }
            ++requests;
        }
        pending.insert(pending.end(), reply.begin(), reply.end());
        return static_cast<int>(length);
    }
    int Receive(const RdpBuffer* buffer, unsigned length) override {
        if (!open || pending.empty() || length == 0) return 0;
        buffer->out_ptr()[0] = pending.front();
        pending.pop_front();
        return 1;
    }
};

bool IsConnectInitial(const Bytes& pdu) { return pdu.size() > 8 && pdu[7] == 0x7F && pdu[8] == 0x65; }

uint32_t RequestedProtocols(const Bytes& request) {
    const size_t at = request.size() - 4;
    return request[at] | (request[at + 1] << 8) | (request[at + 2] << 16) | (static_cast<uint32_t>(request[at + 3]) << 24);
}

}  // namespace

// The result word is read whole across short reads, only what is due, and refuses or ends the logon.
TEST(CCredSSP, HybridExReadsTheEarlyAuthorisationResultWhole) {
    struct Case {
        const char* name;
        Bytes result;
        bool proceeds;
        uint32_t errorInfo;
    } cases[] = {
        {"authorised", Bytes{0, 0, 0, 0}, true, 0x10003},  // the server closes behind the Connect-Initial
        {"denied", Bytes{5, 0, 0, 0}, false, 9},
        {"denied in the last byte", Bytes{0, 0, 0, 0x80}, false, 9},
        {"cut short", Bytes{0, 0}, false, 0x10003},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        NlaServer server({0x8});
        server.authorisation = c.result;
        qeltest::TestConnection connection(0xB);  // TLS, HYBRID and HYBRID_EX
        RDP::CRdpConnecter& connecter = connection.connecter;
        connecter.setSocket(&server);

        EXPECT_EQ(connecter.Connect(), 0);
        EXPECT_EQ(connecter.getErrorInfo(), c.errorInfo);
        ASSERT_EQ(server.requests, 3) << "the CredSSP exchange ran to its end";
        // Request, three TSRequests, then the Connect-Initial only once authorised.
        ASSERT_EQ(server.sent[0].size(), c.proceeds ? 5u : 4u);
        if (c.proceeds) {
            EXPECT_TRUE(IsConnectInitial(server.sent[0][4]));
        }
    }
}

// A server that closes TLS at the first TSRequest refuses NLA. Once CredSSP has begun, that ends the
// attempt: no TLS-only retry that would carry the password in its Client Info.
TEST(CCredSSP, RefusedNlaEndsTheAttempt) {
    NlaServer server({0x2, 0x1});
    server.refuseNla = true;
    qeltest::TestConnection connection(0x3);
    connection.connecter.setSocket(&server);
    EXPECT_EQ(connection.connecter.Connect(), 0);
    EXPECT_EQ(connection.connecter.getErrorInfo(), 0x10008u);
    ASSERT_EQ(server.sent.size(), 1u) << "no second connection";
    ASSERT_EQ(server.sent[0].size(), 2u) << "the request and the first TSRequest";
    EXPECT_EQ(RequestedProtocols(server.sent[0][0]), 0x3u);
}

// A relay between the client and the real server: the NTLM exchange passes through, but the real
// server binds its answer to its own key, not to the relay's that the client sees, and a relay that
// forges the answer has no key to sign it. Either way the attempt ends before the credentials.
TEST(CCredSSP, PubKeyAuthThatDoesNotVerifyEndsTheAttempt) {
    const Bytes realKey = Cat({Hex("30 48 02 41 00"), Bytes(64, 0x5A), Hex("02 03 01 00 01")});
    for (uint32_t version : {6u, 3u}) {
        SCOPED_TRACE(version);
        NlaServer relay({0x2, 0x2});
        relay.version = version;
        relay.boundKey = realKey;
        qeltest::TestConnection connection(0x3);
        connection.connecter.setSocket(&relay);
        EXPECT_EQ(connection.connecter.Connect(), 0);
        EXPECT_EQ(connection.connecter.getErrorInfo(), 0x20033u);
        EXPECT_FALSE(relay.credentialsReceived);
        EXPECT_EQ(relay.sent.size(), 1u) << "no retry";
        EXPECT_EQ(relay.requests, 2);
    }
    // The same server bound to the key the client saw completes, under both versions.
    for (uint32_t version : {6u, 3u}) {
        NlaServer genuine({0x2});
        genuine.version = version;
        qeltest::TestConnection connection(0x3);
        connection.connecter.setSocket(&genuine);
        EXPECT_EQ(connection.connecter.Connect(), 0);
        EXPECT_EQ(connection.connecter.getErrorInfo(), 0x10003u) << "the server closes behind the Connect-Initial";
        EXPECT_TRUE(genuine.credentialsReceived);
    }
}

namespace {

// The server of NlaServer with the user's answers: the certificate refused, or credentials the server
// refuses (TLS closed with the logon-failure mark) and nobody to ask for new ones.
class RefusingNlaServer : public NlaServer {
public:
    RefusingNlaServer(bool refuseCertificate) : NlaServer({0x2}), m_refuseCertificate(refuseCertificate) {
        refuseNla = !refuseCertificate;
    }
    int VerifyTLSCertificate() override { return m_refuseCertificate ? 0 : 1; }
    int GetTLSLastError() override { return 2; }

private:
    bool m_refuseCertificate;
};

}  // namespace

// Ends that the user chose still end the connection with a code: Connect never reports them as success.
TEST(CCredSSP, RefusalsTheUserLeavesUnansweredAreFailures) {
    for (bool refuseCertificate : {true, false}) {
        SCOPED_TRACE(refuseCertificate ? "certificate refused" : "credentials refused, none given");
        RefusingNlaServer server(refuseCertificate);
        qeltest::TestConnection connection(0x3);
        connection.connecter.setSocket(&server);
        EXPECT_EQ(connection.connecter.Connect(), 0);
        EXPECT_EQ(connection.connecter.getErrorInfo(), refuseCertificate ? 0x20030u : 0x1000Fu);
        EXPECT_EQ(server.sent.size(), 1u) << "no reconnect";
    }
}
