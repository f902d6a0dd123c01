// Standard security: the key schedule, MACs and RC4 streams against an independent computation
// (OpenSSL one-shot digests and a textbook RC4), re-keying after 4096 packets, the incoming MAC
// check, the client random under published keys, and the refusals that end an attempt.
#include "Session/Security/CSecurityManager.h"

#include <gtest/gtest.h>

#include <openssl/bn.h>

#include <algorithm>

#include "PublishedVectors.h"
#include "Session/TestCertificates_helpers.h"
#include "Utils/ErrorInfo.h"

using PublishedVectors::HexBlock;
using ReferenceCrypto::Bytes;
using ReferenceCrypto::Cat;
using ReferenceCrypto::Le32;
using ReferenceCrypto::Md5;
using ReferenceCrypto::Rc4;
using ReferenceCrypto::Sha1;
using RDP::CSecurityManager;

namespace {

// HexBlock takes one of these names with a section title, and in one test a block index, so the
// expected bytes come from the named text and not from this source.
const char kSecurityFile[] = "ms-rdpbcgr-security.md";
const char kConnectionFile[] = "ms-rdpbcgr-connection.md";

// Collects the error codes a manager reports, in order, so a test can check both which codes came
// and how many.
struct Sink {
    std::vector<unsigned> codes;
    // The returned callback holds the address of this Sink, so the Sink must stay where it is and
    // outlive the manager that calls it.
    CSecurityManager::ErrorSink Recorder() {
        return [this](unsigned code, const char*) { codes.push_back(code); };
    }
};

// There is no bounds check: from + n must not exceed b.size(), or the iterators run past the end.
Bytes Slice(const Bytes& b, size_t from, size_t n) { return Bytes(b.begin() + from, b.begin() + from + n); }

// The key schedule, written out from its published formulas.
struct Reference {
    // The directions are the client's: encrypt opens the stream that Seal produces, decrypt the
    // one that Receive consumes. These are the first keys of the session; Update derives later
    // ones without changing them, and the MAC key stays the same across renewals.
    Bytes mac, encrypt, decrypt;
    unsigned method;

    // Both randoms must hold at least 24 bytes. Each salted() call yields one 16-byte MD5 digest,
    // so pre (24 + 24), master and blob (3 x 16) are 48 bytes each.
    Reference(const Bytes& cr, const Bytes& sr, unsigned m) : method(m) {
        // The inner SHA-1 mixes the label, the secret and both full randoms, client first; the
        // outer MD5 binds the result to the secret again. Different labels are what make the three
        // digests of one secret differ.
        auto salted = [&](const Bytes& s, const std::string& i) {
            return Md5(Cat({s, Sha1(Cat({Bytes(i.begin(), i.end()), s, cr, sr}))}));
        };
        const Bytes pre = Cat({Slice(cr, 0, 24), Slice(sr, 0, 24)});
        const Bytes master = Cat({salted(pre, "A"), salted(pre, "BB"), salted(pre, "CCC")});
        const Bytes blob = Cat({salted(master, "X"), salted(master, "YY"), salted(master, "ZZZ")});
        const size_t n = Length();
        // The MAC key is cut straight from the first 16 bytes of blob, while the two cipher keys
        // below are hashed once more with the randoms. Those hashes take the full 16-byte slice
        // for 8-byte keys too; only their result is cut to n.
        mac = Salt(Slice(blob, 0, n));
        decrypt = Salt(Slice(Md5(Cat({Slice(blob, 16, 16), cr, sr})), 0, n));
        encrypt = Salt(Slice(Md5(Cat({Slice(blob, 32, 16), cr, sr})), 0, n));
    }
    // Methods 1 and 8 both use 8-byte keys and differ only in how many leading bytes Salt fixes.
    size_t Length() const { return method == 2 ? 16 : 8; }
    // Overwrites the leading key bytes with constants: three for method 1, which leaves 5 of 8
    // bytes (40 bits) secret, and one for method 8, which leaves 7 (56 bits). A method 2 key comes
    // back unchanged.
    Bytes Salt(Bytes k) const {
        if (method == 1) {
            k[0] = 0xD1;
            k[1] = 0x26;
            k[2] = 0x9E;
        } else if (method == 8) {
            k[0] = 0xD1;
        }
        return k;
    }
    // Derives the next key from the first key of the direction and the one now in use, so a
    // renewal depends on the whole chain before it.
    Bytes Update(const Bytes& initial, const Bytes& current) const {
        const Bytes s = Sha1(Cat({initial, Bytes(40, 0x36), current}));
        const Bytes t = Slice(Md5(Cat({initial, Bytes(48, 0x5C), s})), 0, Length());
        // The digest is encrypted with RC4 under itself, and only then salted. Salting first would
        // let RC4 scramble the fixed bytes of the shorter keys.
        return Salt(Rc4(t).Process(t));
    }
    // The length goes in as four little-endian bytes before the data, and only the first 8 bytes
    // of the outer MD5 are kept as the signature.
    Bytes Mac(const Bytes& data) const {
        return Slice(Md5(Cat({mac, Bytes(48, 0x5C), Sha1(Cat({mac, Bytes(40, 0x36), Le32(data.size()), data}))})), 0, 8);
    }
    // Differs from Mac only by the packet count appended after the data, so equal messages sent at
    // different positions get different signatures. The count is that of the packets before this
    // one: 0 for the first.
    Bytes SaltedMac(const Bytes& data, uint32_t count) const {
        return Slice(Md5(Cat({mac, Bytes(48, 0x5C),
                              Sha1(Cat({mac, Bytes(40, 0x36), Le32(data.size()), data, Le32(count)}))})),
                     0, 8);
    }
};

// A direction's stream as the peer sees it, re-keyed every 4096 packets.
struct Stream {
    // Held by reference, so the Reference must outlive the Stream.
    const Reference& ref;
    Bytes initial, current;
    Rc4 rc4;
    unsigned packets = 0;
    Stream(const Reference& r, const Bytes& key) : ref(r), initial(key), current(key), rc4(key) {}
    // RC4 keeps its state between packets, so this must run exactly once per packet and in sending
    // order; a skipped or repeated call puts all later packets out of step.
    Bytes Process(const Bytes& data) {
        // The check comes before the packet is processed: packets is 4096 when the 4097th arrives,
        // which is the first under the new key. The test for zero is needed because 0 % 4096 is 0
        // as well and would renew the key before the first packet.
        if (packets && packets % 4096 == 0) {
            current = ref.Update(initial, current);
            rc4.SetKey(current);
        }
        ++packets;
        return rc4.Process(data);
    }
};

// Gives 32 reproducible bytes, so the manager and the Reference can be fed the same values. The
// arithmetic wraps at 256: Random(1) starts 31, 38, 45 and Random(2) starts 62, 69, 76.
Bytes Random(uint8_t seed) {
    Bytes b(32);
    for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(seed * 31 + i * 7);
    return b;
}

Bytes ProprietaryCertificate() {
    // The modulus is little-endian, so back() is its top byte; 0xC1 has the high bit set, which
    // makes it a full 512 bits.
    Bytes m(64, 0x3B);
    m.back() = 0xC1;
    return TestCertificates::Proprietary(m, 0x10001);
}

// A manager keyed for method with the given randoms.
struct Keyed {
    // Declared before manager, so it is destroyed after it, and the recorder never points at a
    // dead Sink. A Keyed should not be copied or moved, since the recorder would still refer to
    // the old object's sink.
    Sink sink;
    CSecurityManager manager;
    Keyed(unsigned method, const Bytes& cr, const Bytes& sr, unsigned level = 2, Bytes cert = ProprietaryCertificate()) {
        // The sink and the random source must be in place before SetServerSecurityData, which
        // draws the client random and reports refusals during the call.
        manager.setErrorSink(sink.Recorder());
        // cr is captured by copy because the callback stays in the manager after the constructor's
        // arguments are gone.
        manager.setRandomSource([cr](unsigned char* out, unsigned n) {
            // Refuses a request of another size, so a manager that asked for more or fewer bytes
            // than cr holds would fail to key instead of running on a partly filled random.
            if (n != cr.size()) return false;
            std::copy(cr.begin(), cr.end(), out);
            return true;
        });
        Bytes random = sr;
        ok = manager.SetServerSecurityData(level, method, RdpBuffer(random.data(), random.size()),
                                           RdpBuffer(cert.data(), cert.size()));
    }
    // The initializer runs before the constructor body, so the result assigned there is the one
    // that remains.
    bool ok = false;

    // Signs and encrypts data as the header builder does: MAC, then the data after it.
    Bytes Seal(const Bytes& data) {
        // Eight zero bytes reserve the place of the signature, which Sign fills in from the data
        // behind them. For 5 data bytes Sign is told 13 and EncryptOutgoing 5.
        Bytes pdu = Cat({Bytes(8, 0), data});
        RdpBuffer all(pdu.data(), pdu.size());
        EXPECT_EQ(manager.Sign(&all, static_cast<unsigned>(pdu.size())), 1);
        RdpBuffer body(pdu.data() + 8, data.size());
        // Encryption works in place and must follow Sign, because the MAC covers the plaintext;
        // the signature itself stays in clear.
        EXPECT_EQ(manager.EncryptOutgoing(&body, static_cast<unsigned>(data.size())), 1);
        EXPECT_EQ(body.p, pdu.data() + 8);
        return pdu;
    }
    // Takes the PDU by value because decryption writes into the buffer. DecryptData leaves b.p at
    // the payload, so plain receives what follows the header and, where there is one, the
    // signature.
    int Receive(Bytes pdu, Bytes* plain = nullptr) {
        RdpBuffer b(pdu.data(), pdu.size());
        const int kind = manager.DecryptData(&b);
        if (plain) *plain = Bytes(b.p, b.p + b.remaining());
        return kind;
    }
};

}  // namespace

TEST(CSecurityManager, KeyScheduleMacAndStreamsPerMethod) {
    const Bytes cr = Random(1), sr = Random(2);
    for (unsigned method : {1u, 8u, 2u}) {
        SCOPED_TRACE(method);
        Keyed k(method, cr, sr);
        ASSERT_TRUE(k.ok);
        const Reference ref(cr, sr, method);
        EXPECT_EQ(k.manager.getKeyLength(), ref.Length());
        // Checks the reference itself, so that a mistake in its salting does not hide behind a
        // manager that makes the same one.
        if (method == 1) {
            EXPECT_EQ(Slice(ref.encrypt, 0, 3), (Bytes{0xD1, 0x26, 0x9E}));
        }

        Stream out(ref, ref.encrypt);
        // Several packets are needed to show that the RC4 state carries on: a cipher restarted for
        // each packet would still match on the first.
        for (int i = 0; i < 3; ++i) {
            const Bytes data{static_cast<uint8_t>(i), 0x10, 0x20, 0x30, 0x40};
            const Bytes pdu = k.Seal(data);
            EXPECT_EQ(Slice(pdu, 0, 8), ref.Mac(data));  // the plain MAC over the plaintext
            EXPECT_EQ(Slice(pdu, 8, data.size()), out.Process(data));
        }

        Stream in(ref, ref.decrypt);
        const Bytes message{'s', 'e', 'r', 'v', 'e', 'r'};
        Bytes plain;
        // The PDU is a four-byte little-endian header with the flags, the 8-byte MAC and the
        // ciphertext. Flag 0x0008 marks encryption, and 0x0800, added in the next call, marks the
        // salted MAC.
        EXPECT_EQ(k.Receive(Cat({Le32(0x0008), ref.Mac(message), in.Process(message)}), &plain),
                  CSecurityManager::Kind::Data);
        EXPECT_EQ(plain, message);
        // The salted form covers the server's count of encrypted PDUs, 1 for its second.
        EXPECT_EQ(k.Receive(Cat({Le32(0x0808), ref.SaltedMac(message, 1), in.Process(message)}), &plain),
                  CSecurityManager::Kind::Data);
        EXPECT_EQ(plain, message);
        EXPECT_TRUE(k.sink.codes.empty());
    }
}

TEST(CSecurityManager, KeysRenewAfterEvery4096PacketsInBothDirections) {
    const Bytes cr = Random(3), sr = Random(4);
    for (unsigned method : {1u, 8u, 2u}) {
        SCOPED_TRACE(method);
        Keyed k(method, cr, sr);
        ASSERT_TRUE(k.ok);
        const Reference ref(cr, sr, method);
        Stream out(ref, ref.encrypt), in(ref, ref.decrypt);
        // 8194 packets pass the renewal twice, at packets 4097 and 8193. The second shows that a
        // new key is derived from the current one and not just from the first.
        for (unsigned i = 1; i <= 2 * 4096 + 2; ++i) {
            // The counter's two low bytes make each payload in the run distinct, so a repeated or
            // skipped packet cannot match by accident.
            const Bytes data{static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), 0xA5};
            const Bytes sealed = k.Seal(data);
            const Bytes expected = out.Process(data);
            // Both streams advance for each packet, outside the branch below, to keep step with
            // the manager's ciphers even where the bytes are not compared.
            const Bytes fromServer = in.Process(data);
            if (i % 1024 == 1 || i % 4096 <= 1) {  // spot checks, including packets 4096, 4097, 8193
                ASSERT_EQ(Slice(sealed, 8, 3), expected) << "packet " << i;
                Bytes plain;
                ASSERT_EQ(k.Receive(Cat({Le32(0x0008), ref.Mac(data), fromServer}), &plain), CSecurityManager::Kind::Data)
                    << "packet " << i;
                ASSERT_EQ(plain, data);
            } else {
                // Still a real check of the keys: the MAC covers the plaintext, so a wrong
                // decryption would fail it.
                ASSERT_EQ(k.Receive(Cat({Le32(0x0008), ref.Mac(data), fromServer})), CSecurityManager::Kind::Data);
            }
        }
        // Proves that the reference stream did renew its key; without that the comparisons above
        // would say nothing about renewal.
        EXPECT_NE(out.current, ref.encrypt);
        EXPECT_TRUE(k.sink.codes.empty());
    }
}

TEST(CSecurityManager, IncomingHeadersKindsAndMacFailures) {
    const Bytes cr = Random(5), sr = Random(6);
    Keyed k(2, cr, sr);
    ASSERT_TRUE(k.ok);
    const Reference ref(cr, sr, 2);
    Stream in(ref, ref.decrypt);
    const Bytes message{1, 2, 3, 4};

    // The flag beside 0x0008 selects the kind. The three calls share one stream, so their order is
    // also the cipher's order.
    EXPECT_EQ(k.Receive(Cat({Le32(0x0408), ref.Mac(message), in.Process(message)})), CSecurityManager::Kind::Redirection);
    EXPECT_EQ(k.Receive(Cat({Le32(0x1008), ref.Mac(message), in.Process(message)})), CSecurityManager::Kind::AutoDetect);
    EXPECT_EQ(k.Receive(Cat({Le32(0x4008), ref.Mac(message), in.Process(message)})), CSecurityManager::Kind::Heartbeat);
    // Nothing is encrypted here, so in must not advance.
    EXPECT_EQ(k.Receive(Cat({Le32(0x0080), message})), CSecurityManager::Kind::Data) << "licensing travels in clear";
    EXPECT_TRUE(k.sink.codes.empty());
    // At level 2 anything else in clear could come from anyone on the path.
    for (uint32_t flags : {0x0000u, 0x1000u, 0x4000u, 0x0002u}) {
        // A new manager for each flag value lets the sink be compared with exactly one code.
        Keyed plain(2, cr, sr);
        EXPECT_EQ(plain.Receive(Cat({Le32(flags), message})), CSecurityManager::Kind::Failed) << flags;
        EXPECT_EQ(plain.sink.codes, std::vector<unsigned>{0x20034u}) << flags;
    }

    Bytes wrongMac = ref.Mac(message);
    // One flipped bit in the last byte shows that the whole 8-byte signature is compared, not just
    // its start.
    wrongMac[7] ^= 0x01;
    EXPECT_EQ(k.Receive(Cat({Le32(0x0008), wrongMac, in.Process(message)})), CSecurityManager::Kind::Failed);
    EXPECT_EQ(k.sink.codes, std::vector<unsigned>{RDP::ErrorInfo::DecryptFailed});
    // The salted MAC where the plain one is due, and a PDU too short for its signature.
    EXPECT_EQ(k.Receive(Cat({Le32(0x0008), ref.SaltedMac(message, 2), in.Process(message)})), CSecurityManager::Kind::Failed);
    // Seven bytes after the header are one short of a signature; the two bytes in the next call
    // are even too short for the four-byte header.
    EXPECT_EQ(k.Receive(Cat({Le32(0x0008), Bytes(7, 0)})), CSecurityManager::Kind::Failed);
    EXPECT_EQ(k.Receive(Bytes{0x08, 0x00}), CSecurityManager::Kind::Failed);
    // One code for each of the four failures above, so a failing PDU reports once.
    EXPECT_EQ(k.sink.codes.size(), 4u);

    // Fast path: MAC and data behind the header.
    Keyed f(2, cr, sr);
    Stream fin(ref, ref.decrypt);
    // The count is 0 because f is a new manager and this is its first packet. There is no
    // four-byte header; the third argument, true, asks for the salted MAC.
    Bytes pdu = Cat({ref.SaltedMac(message, 0), fin.Process(message)});
    RdpBuffer b(pdu.data(), pdu.size());
    EXPECT_EQ(f.manager.DecryptFastPath(&b, static_cast<unsigned>(pdu.size()), true), 1);
    EXPECT_EQ(Bytes(b.p, b.end), message);
    pdu = Cat({ref.Mac(message), fin.Process(message)});
    b = RdpBuffer(pdu.data(), pdu.size());
    EXPECT_EQ(f.manager.DecryptFastPath(&b, static_cast<unsigned>(pdu.size()), true), 0);  // salted expected
    EXPECT_EQ(f.sink.codes.size(), 1u);
}

TEST(CSecurityManager, LevelNoneProceedsUnencrypted) {
    Sink sink;
    CSecurityManager manager;
    manager.setErrorSink(sink.Recorder());
    // At level 0 empty buffers are accepted: neither a random nor a certificate is needed.
    ASSERT_TRUE(manager.SetServerSecurityData(0, 0, RdpBuffer(), RdpBuffer()));
    EXPECT_EQ(manager.getEncryptionLevel(), 0u);
    EXPECT_FALSE(manager.hasServerKey());
    Bytes pdu = Cat({Le32(0x0008), Bytes{9, 9, 9}});
    RdpBuffer b(pdu.data(), pdu.size());
    EXPECT_EQ(manager.DecryptData(&b), CSecurityManager::Kind::Data);
    EXPECT_EQ(Bytes(b.p, b.end), (Bytes{9, 9, 9}));  // nothing decrypted, no signature taken
    // Nothing may be sent encrypted without keys.
    Bytes out(16);
    RdpBuffer o(out.data(), out.size());
    EXPECT_EQ(manager.Sign(&o, 16), 0);
    EXPECT_EQ(manager.EncryptOutgoing(&o, 16), 0);
    std::vector<unsigned char> random;
    EXPECT_FALSE(manager.getEncryptedClientRandom(random));
    // Calls refused for lack of keys answer through their return value alone and report no error.
    EXPECT_TRUE(sink.codes.empty());
}

TEST(CSecurityManager, RefusalsEndTheAttempt) {
    const Bytes cr = Random(7), sr = Random(8);
    Bytes cut = ProprietaryCertificate();
    // Removing 90 bytes from the end leaves blob lengths that reach past the data.
    cut.resize(cut.size() - 90);
    // Each case changes one input of an otherwise valid set, so the refusal can be put down to
    // that input.
    struct Case {
        const char* name;
        unsigned method;
        Bytes serverRandom;
        Bytes certificate;
    } cases[] = {
        {"31-byte server random", 2, Slice(sr, 0, 31), ProprietaryCertificate()},
        {"no server random", 2, Bytes(), ProprietaryCertificate()},
        {"certificate does not parse", 2, sr, cut},
        {"no certificate", 2, sr, Bytes()},
        {"method none at level 2", 0, sr, ProprietaryCertificate()},
        {"FIPS method", 0x10, sr, ProprietaryCertificate()},
        {"unknown method", 4, sr, ProprietaryCertificate()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Keyed k(c.method, cr, c.serverRandom, 2, c.certificate);
        EXPECT_FALSE(k.ok);
        EXPECT_EQ(k.sink.codes, std::vector<unsigned>{RDP::ErrorInfo::EncryptFailed});
        // After a refusal the manager must behave as if it had no keys: no encrypted random to
        // send and no signing.
        std::vector<unsigned char> random;
        EXPECT_FALSE(k.manager.getEncryptedClientRandom(random));
        Bytes out(16);
        RdpBuffer o(out.data(), out.size());
        EXPECT_EQ(k.manager.Sign(&o, 16), 0);
    }

    // A generator that fails leaves no keys either.
    Sink sink;
    CSecurityManager manager;
    manager.setErrorSink(sink.Recorder());
    manager.setRandomSource([](unsigned char*, unsigned) { return false; });
    Bytes random = sr, cert = ProprietaryCertificate();
    EXPECT_FALSE(manager.SetServerSecurityData(2, 2, RdpBuffer(random.data(), random.size()),
                                               RdpBuffer(cert.data(), cert.size())));
    EXPECT_EQ(sink.codes, std::vector<unsigned>{RDP::ErrorInfo::EncryptFailed});
}

TEST(CSecurityManager, ClientRandomUnderThePublishedKeyDecryptsWithItsPrivateExponent) {
    // The blocks are picked by position in the section: 0 is the modulus, 2 the private exponent
    // and 3 the client random. The numbers are little-endian.
    const Bytes modulusLe = HexBlock(kSecurityFile, "4.8 Java Code", 0);
    const Bytes privateLe = HexBlock(kSecurityFile, "4.8 Java Code", 2);
    const Bytes clientRandom = HexBlock(kSecurityFile, "4.8 Java Code", 3);
    ASSERT_EQ(modulusLe.size(), 64u);
    ASSERT_EQ(clientRandom.size(), 32u);

    Keyed k(2, clientRandom, Random(9), 2, TestCertificates::Proprietary(modulusLe, 0x10001));
    ASSERT_TRUE(k.ok);
    std::vector<unsigned char> encrypted;
    ASSERT_TRUE(k.manager.getEncryptedClientRandom(encrypted));
    // 64 bytes of ciphertext, as long as the modulus, followed by 8 zero bytes of padding.
    ASSERT_EQ(encrypted.size(), 72u);
    EXPECT_EQ(Bytes(encrypted.begin() + 64, encrypted.end()), Bytes(8, 0));

    BN_CTX* ctx = BN_CTX_new();
    BIGNUM* c = BN_lebin2bn(encrypted.data(), 64, nullptr);
    BIGNUM* d = BN_lebin2bn(privateLe.data(), static_cast<int>(privateLe.size()), nullptr);
    BIGNUM* n = BN_lebin2bn(modulusLe.data(), 64, nullptr);
    BIGNUM* m = BN_new();
    // Undoes the encryption as c^d mod n. Only the first 64 bytes form the number c; the padding
    // is left out.
    ASSERT_EQ(BN_mod_exp(m, c, d, n, ctx), 1);
    Bytes decrypted(32);
    // Fails if the number needs more than 32 bytes, so it also shows that the random was encrypted
    // as a bare number, with no RSA padding above it.
    ASSERT_EQ(BN_bn2lebinpad(m, decrypted.data(), 32), 32);
    EXPECT_EQ(decrypted, clientRandom);
    BN_free(m);
    BN_free(n);
    BN_free(d);
    BN_free(c);
    BN_CTX_free(ctx);

    // The Security Exchange body: flags 0x0201, the length and the 72 bytes.
    Bytes body(100);
    RdpBuffer w(body.data(), body.size());
    ASSERT_TRUE(k.manager.WriteSecurityExchange(w));
    // 4 bytes of flags, 4 of length and 72 of data make 80. The buffer is larger, so the position
    // shows how much was really written.
    EXPECT_EQ(w.p - body.data(), 80);
    EXPECT_EQ(Slice(body, 0, 8), (Bytes{0x01, 0x02, 0x00, 0x00, 0x48, 0x00, 0x00, 0x00}));
}

TEST(CSecurityManager, PublishedConnectResponseKeysTheSession) {
    const Bytes response = HexBlock(kConnectionFile, "4.1.4 Server MCS Connect Response");
    const Bytes exchange = HexBlock(kConnectionFile, "4.1.9 Client Security Exchange");
    ASSERT_EQ(response.size(), 337u);
    // The random ends at 0x79 + 32 = 0x99, where the certificate starts and runs to the end of the
    // response: 337 - 153 = 184 bytes.
    const Bytes serverRandom = Slice(response, 0x79, 32);
    const Bytes certificate(response.begin() + 0x99, response.end());
    const Bytes cr = Random(10);
    Keyed k(2, cr, serverRandom, 2, certificate);
    ASSERT_TRUE(k.ok);
    Bytes body(100);
    RdpBuffer w(body.data(), body.size());
    ASSERT_TRUE(k.manager.WriteSecurityExchange(w));
    // Same layout and length as the published Security Exchange (its random is another client's).
    ASSERT_EQ(exchange.size(), 94u);
    // The first 14 bytes of the published packet belong to the layers outside the security body,
    // which leaves 94 - 14 = 80.
    EXPECT_EQ(static_cast<size_t>(w.p - body.data()), exchange.size() - 14);
    EXPECT_EQ(Slice(body, 0, 8), Slice(exchange, 14, 8));
    // The last 8 bytes are the zero padding, which does not depend on the random and so can be
    // compared.
    EXPECT_EQ(Slice(body, 80 - 8, 8), Slice(exchange, 94 - 8, 8));

    const Reference ref(cr, serverRandom, 2);
    const Bytes data{0xAB, 0xCD};
    EXPECT_EQ(Slice(k.Seal(data), 0, 8), ref.Mac(data));
}

// Every attempt keys with a client random of its own, drawn when the server's security data arrive.
TEST(CSecurityManager, EachAttemptDrawsItsOwnClientRandom) {
    int draws = 0;
    CSecurityManager manager;
    manager.setRandomSource([&draws](unsigned char* out, unsigned n) {
        ++draws;
        // Fills the random with the number of the draw, 1s and then 2s, so the two attempts get
        // different values.
        std::fill(out, out + n, static_cast<unsigned char>(draws));
        return true;
    });
    Bytes random = Random(13), cert = ProprietaryCertificate();
    std::vector<unsigned char> first, second;
    ASSERT_TRUE(manager.SetServerSecurityData(2, 2, RdpBuffer(random.data(), random.size()),
                                              RdpBuffer(cert.data(), cert.size())));
    ASSERT_TRUE(manager.getEncryptedClientRandom(first));
    manager.ResetState();
    ASSERT_TRUE(manager.SetServerSecurityData(2, 2, RdpBuffer(random.data(), random.size()),
                                              RdpBuffer(cert.data(), cert.size())));
    ASSERT_TRUE(manager.getEncryptedClientRandom(second));
    EXPECT_EQ(draws, 2);
    // The server random and certificate are the same both times, and the encryption adds no
    // randomness of its own, so a reused client random would give equal bytes here.
    EXPECT_NE(first, second);
}

TEST(CSecurityManager, StoredTlsKeyAndResetBetweenAttempts) {
    CSecurityManager manager;
    // other differs in its last byte and longer has key as its prefix, so neither a comparison of
    // the start nor one over the shorter length would pass.
    Bytes key{1, 2, 3}, other{1, 2, 4}, longer{1, 2, 3, 4};
    EXPECT_FALSE(manager.IsStoredTLSPublicKeyEqualTo(RdpBuffer(key.data(), key.size())));
    manager.StoreTLSPublicKey(RdpBuffer(key.data(), key.size()));
    EXPECT_TRUE(manager.IsStoredTLSPublicKeyEqualTo(RdpBuffer(key.data(), key.size())));
    EXPECT_FALSE(manager.IsStoredTLSPublicKeyEqualTo(RdpBuffer(other.data(), other.size())));
    EXPECT_FALSE(manager.IsStoredTLSPublicKeyEqualTo(RdpBuffer(longer.data(), longer.size())));
    EXPECT_FALSE(manager.IsStoredTLSPublicKeyEqualTo(RdpBuffer()));

    Keyed k(2, Random(11), Random(12));
    ASSERT_TRUE(k.ok);
    k.manager.StoreTLSPublicKey(RdpBuffer(key.data(), key.size()));
    // The reset drops the level, the server key and the session keys, but must keep the stored TLS
    // key, so that a later attempt can still be compared with it.
    k.manager.ResetState();
    EXPECT_EQ(k.manager.getEncryptionLevel(), 0u);
    EXPECT_FALSE(k.manager.hasServerKey());
    Bytes out(16);
    RdpBuffer o(out.data(), out.size());
    EXPECT_EQ(k.manager.Sign(&o, 16), 0);
    EXPECT_TRUE(k.manager.IsStoredTLSPublicKeyEqualTo(RdpBuffer(key.data(), key.size())));
}
