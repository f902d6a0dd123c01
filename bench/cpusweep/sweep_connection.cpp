// The connection's own PDUs: licensing and standard security (an RSA operation under the server's
// key, whose cost grows with the key), the Demand Active and its negotiation, server redirection,
// the NTLM challenge, auto-detect requests and the share PDUs that carry counts.
#include <cstring>
#include <memory>
#include <vector>

#include "Session/CNetCharMonitor.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Security/CLicensing.h"
#include "Session/Security/CNTLM.h"
#include "Session/Security/CSecurityManager.h"
#include "Session/Security/NtlmMessages.h"
#include "SweepSession.h"

namespace sweep {

namespace {

// ---- keys ----

// The largest key the readers take: a 2,048-byte odd modulus of ones, written big-endian.
Bytes LargestModulus() { return Bytes(2048, 0xFF); }

// Wraps content in a DER tag and length. Below 0x80 the length is one byte; below 0x100 it is 0x81
// and one byte; otherwise 0x82 and two big-endian bytes, so content has to stay under 65,536
// bytes. A 2,049-byte integer starts 02 82 08 01.
Bytes Der(uint8_t tag, const Bytes& content) {
    Bytes d = {tag};
    const size_t n = content.size();
    if (n < 0x80) {
        Put8(d, unsigned(n));
    } else if (n < 0x100) {
        Put8(d, 0x81), Put8(d, unsigned(n));
    } else {
        Put8(d, 0x82), Put16Be(d, unsigned(n));
    }
    Append(d, content);
    return d;
}

// An X.509-shaped certificate whose key is the largest modulus with an 8-byte exponent of ones: what
// the licensing reader takes from a chain (only the DER structure is read, the signature is not).
Bytes LargestKeyCertificate() {
    // A DER INTEGER is signed, and the modulus has its top bit set, so a leading zero byte keeps
    // it positive and makes the content 2,049 bytes.
    Bytes modulus = {0};
    Append(modulus, LargestModulus());
    const Bytes rsaKey = Der(0x30, [&] {
        Bytes k = Der(0x02, modulus);
        // The first byte is 0x7F, so this exponent is positive without a padding byte and stays at
        // 8 bytes.
        Append(k, Der(0x02, Bytes{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
        return k;
    }());
    // The first content byte of a BIT STRING counts its unused trailing bits, here none.
    Bytes bits = {0};
    Append(bits, rsaKey);
    Bytes spki = Der(0x30, Bytes{0x06, 0x01, 0x01});
    Append(spki, Der(0x03, bits));
    // Version 3 under its context tag, then five empty sequences in the places of serial number,
    // signature algorithm, issuer, validity and subject, so that the public key comes seventh, as
    // in X.509.
    Bytes tbs = Der(0xA0, Der(0x02, {2}));
    for (int i = 0; i < 5; ++i) Append(tbs, Der(0x30, {}));
    Append(tbs, Der(0x30, spki));
    Bytes certificate = Der(0x30, tbs);
    Append(certificate, Der(0x30, {}));
    return Der(0x30, certificate);
}

// A proprietary certificate with the largest modulus and the exponent 0xFFFFFFFF.
Bytes LargestProprietary() {
    Bytes blob;
    Put32(blob, 0x31415352);
    // The key length counts the 8 padding bytes added below (2,056), the bit length is 16,384, and
    // the last field is the longest message in bytes, one less than the modulus.
    Put32(blob, 2048 + 8), Put32(blob, 2048 * 8), Put32(blob, 2047);
    Put32(blob, 0xFFFFFFFF);
    Bytes modulus = LargestModulus();
    blob.insert(blob.end(), modulus.rbegin(), modulus.rend());  // little-endian on the wire
    blob.resize(blob.size() + 8, 0);
    Bytes c;
    Put32(c, 1), Put32(c, 1), Put32(c, 1);
    // The blob is 20 bytes of header, 2,048 of modulus and 8 of padding, 2,076 in all, which fits
    // the 16-bit length.
    Put16(c, 6), Put16(c, unsigned(blob.size()));
    Append(c, blob);
    Put16(c, 8), Put16(c, 72);
    c.resize(c.size() + 72, 0);
    return c;
}

// Fills the buffer with one fixed byte and reports success, so the licensing exchange works on the
// same input in each run.
bool FixedRandom(unsigned char* out, size_t n) {
    std::memset(out, 0x42, n);
    return true;
}

// Builds a License Request around the given certificate. The body comes first because the preamble
// carries its length. Company and product lengths are in bytes of the encoded text, not in
// characters.
Bytes LicenseRequest(const Bytes& certificate) {
    Bytes body(32, 0x11);  // serverRandom
    Put32(body, 0x00060000);
    const Bytes company = Utf16("Company", true), product = Utf16("A02", true);
    Put32(body, unsigned(company.size())), Append(body, company);
    Put32(body, unsigned(product.size())), Append(body, product);
    Put16(body, 0x000D), Put16(body, 4), Put32(body, 1);  // key exchange list: RSA
    Put16(body, 0x0003), Put16(body, unsigned(certificate.size())), Append(body, certificate);
    // One scope follows; its length of 8 counts the terminating zero.
    Put32(body, 1);
    Put16(body, 0x000E), Put16(body, 8);
    body.insert(body.end(), {'m', 'i', 'c', 'r', 'o', 's', 'f', 0});
    Bytes pdu = {0x01, 0x03};
    // The message length includes the 4-byte preamble itself, hence the added 4.
    Put16(pdu, unsigned(body.size() + 4));
    Append(pdu, body);
    return pdu;
}

// Adds a row that answers one License Request. The lambdas share the licensing object through a
// pointer to its holder, so the object that prepare puts there is the one run uses. The reply sits
// behind a pointer too, because a vector captured by value would be const inside the lambda.
void LicensingRow(const std::string& name, const std::string& note, const Bytes& certificate) {
    const Bytes pdu = LicenseRequest(certificate);
    auto licensing = std::make_shared<std::unique_ptr<RDP::CLicensing>>();
    auto reply = std::make_shared<std::vector<unsigned char>>();
    Row r;
    r.name = name;
    r.note = note;
    r.received = double(pdu.size());
    r.prepare = [licensing] {
        // Starts from a new object, so no state of an earlier exchange changes what Process does.
        licensing->reset(new RDP::CLicensing(FixedRandom));
        (*licensing)->setClientNames("user", "phone");
    };
    r.run = [licensing, pdu, reply] {
        return (*licensing)->Process(RdpReader(pdu.data(), pdu.size()), *reply) == RDP::CLicensing::Result::Reply;
    };
    Count(r);
}

// ---- share PDUs on an active session ----

Bytes ManyCapabilities(unsigned extra) {
    // The sweep's Demand Active with `extra` empty sets of an unknown type before its session id.
    Bytes pdu = DemandActive();
    Bytes sets;
    // An empty set is its 4-byte header alone, and its length field counts that header. 16,000 of
    // them add 64,000 bytes, close to what the 16-bit lengths patched below can express.
    for (unsigned i = 0; i < extra; ++i) Put16(sets, 0x7F), Put16(sets, 4);
    // Share control header (6), shareId (4), lengths (4), source (4), count (2), pad (2): then sets.
    const size_t countAt = 6 + 4 + 4 + 4;
    const unsigned count = pdu[countAt] | pdu[countAt + 1] << 8;
    // The last 4 bytes are the session id, so the sets go in front of it. The offsets patched
    // below lie before the insertion and do not move.
    pdu.insert(pdu.end() - 4, sets.begin(), sets.end());
    pdu[countAt] = uint8_t(count + extra), pdu[countAt + 1] = uint8_t((count + extra) >> 8);
    // The combined capabilities length is at offset 12, after the control header (6), the shareId
    // (4) and the source descriptor's length (2). It grows by the inserted bytes, and the total
    // length at offset 0 is taken afresh from the finished PDU.
    const unsigned combined = (pdu[12] | pdu[13] << 8) + unsigned(sets.size());
    pdu[12] = uint8_t(combined), pdu[13] = uint8_t(combined >> 8);
    pdu[0] = uint8_t(pdu.size()), pdu[1] = uint8_t(pdu.size() >> 8);
    return pdu;
}

// Adds a row that feeds the same PDUs to one session, kept across runs. With failureExpected a
// refusal is accepted and the error info is cleared, but the session must still be active.
void ShareRow(const std::string& name, const std::string& note, const Bytes& pdus, bool failureExpected = false) {
    auto session = std::make_shared<Session>();
    Row r;
    r.name = name;
    r.note = note;
    r.received = double(pdus.size());
    r.run = [session, pdus, failureExpected] {
        const bool taken = session->Share(pdus);
        if (failureExpected) session->connecter.setErrorInfo(0);
        return session->active && (taken || failureExpected);
    };
    Count(r);
}

Bytes RedirectionPacket() {
    Bytes body;
    Put32(body, 7);
    // Seven bits for the seven fields below, which are written in ascending bit order. A new field
    // needs its bit here and its place in that order, or the lengths after it are read from the
    // wrong position.
    Put32(body, 0x1 | 0x4 | 0x8 | 0x10 | 0x100 | 0x200 | 0x800);
    auto field = [&body](const Bytes& value) {
        Put32(body, unsigned(value.size()));
        Append(body, value);
    };
    field(Utf16("10.0.0.1", true));
    field(Utf16(std::string(2000, 'u'), true));
    field(Utf16(std::string(2000, 'd'), true));
    field(Bytes(2000, 0x70));
    field(Utf16(std::string(2000, 'f'), true));
    field(Utf16(std::string(2000, 'n'), true));
    Bytes list;
    Put32(list, 64);
    for (int i = 0; i < 64; ++i) {
        const Bytes a = Utf16("192.168.100.1" + std::to_string(i), true);
        Put32(list, unsigned(a.size()));
        Append(list, a);
    }
    // The address list has an outer byte length that covers its count and all its entries, each
    // with a length of its own.
    Put32(body, unsigned(list.size()));
    Append(body, list);
    Bytes packet;
    Put16(packet, 0x0400), Put16(packet, unsigned(body.size() + 4));
    Append(packet, body);
    return packet;
}

// Builds and counts the connection rows, or returns before building anything when the group is not
// wanted.
void ConnectionGroup() {
    if (!Wanted("connection")) return;
    LicensingRow("licensing-request-x509", "License Request, X.509 key of 16,384 bits, 8-byte exponent",
                 [] {
                     Bytes chain;
                     Put32(chain, 0x80000002);
                     Put32(chain, 1);
                     const Bytes cert = LargestKeyCertificate();
                     Put32(chain, unsigned(cert.size()));
                     Append(chain, cert);
                     return chain;
                 }());
    LicensingRow("licensing-request-proprietary", "License Request, proprietary key of 16,384 bits",
                 LargestProprietary());
    {
        const Bytes certificate = LargestProprietary();
        auto manager = std::make_shared<RDP::CSecurityManager>();
        manager->setRandomSource([](unsigned char* out, unsigned n) {
            std::memset(out, 0x42, n);
            return true;
        });
        Row r;
        r.name = "security-exchange-proprietary";
        r.note = "server certificate of 16,384 bits: the client random encrypted under it";
        r.received = double(certificate.size() + 32);
        r.run = [manager, certificate] {
            unsigned char serverRandom[32] = {7};
            std::vector<unsigned char> encrypted;
            // The client random is asked for only once the server's random and certificate have
            // been accepted; either failure fails the run.
            return manager->SetServerSecurityData(2, 2, RdpReader(serverRandom, sizeof serverRandom),
                                                  RdpReader(certificate.data(), certificate.size())) &&
                   manager->getEncryptedClientRandom(encrypted);
        };
        Count(r);
    }
    for (unsigned extra : {100u, 16000u}) {
        ShareRow("demand-active@" + std::to_string(extra), "Demand Active with empty unknown sets, negotiated and answered",
                 ManyCapabilities(extra));
    }
    {
        const Bytes packet = RedirectionPacket();
        auto session = std::make_shared<Session>();
        Row r;
        r.name = "server-redirection";
        r.note = "Server Redirection with 64 addresses and 2,000-character fields";
        r.received = double(packet.size());
        // Clears the error info on the shared session, so a run does not start with what an
        // earlier one left there.
        r.prepare = [session] { session->connecter.setErrorInfo(0); };
        r.run = [session, packet] {
            RdpReader in(packet.data(), packet.size());
            return RDP::CRdpIOChannel::ProcessRedirectionData(&session->connecter, &in, unsigned(packet.size())) == 1;
        };
        Count(r);
    }
    {
        // Monitor Layout of as many monitors as 16 KiB holds, Save Session Info and a Set Error Info.
        Bytes layout;
        // The count and 800 entries of five 32-bit fields make 16,004 bytes. Right and bottom
        // edges are inclusive: 0 to 1919 is 1,920 pixels.
        Put32(layout, 800);
        for (int i = 0; i < 800; ++i) Put32(layout, 0), Put32(layout, 0), Put32(layout, 1919), Put32(layout, 1079), Put32(layout, 1);
        Bytes pdus = ShareData(55, layout);
        Bytes info;
        Put32(info, 1);  // logon info version 2
        // These fields take 18 bytes and the padding 558, which gives the stated size of 576. The
        // 52 and 512 are the byte lengths of the two strings after it.
        Put16(info, 1), Put32(info, 576), Put32(info, 7), Put32(info, 52), Put32(info, 512);
        info.resize(info.size() + 558 + 52 + 512, 0);
        Append(pdus, ShareData(38, info));
        ShareRow("share-monitor-layout-session-info", "Monitor Layout of 800 monitors and Save Session Info", pdus);
    }
    {
        // Auto-detect: 256 RTT measure requests, each answered at once.
        auto connecter = std::make_shared<RDP::CRdpConnecter>();
        // The clock is a counter that advances by 7 on each call and, being static, carries on
        // across runs, so timing does not depend on the machine.
        auto monitor = std::make_shared<RDP::CNetCharMonitor>(connecter.get(), [] {
            static uint64_t t = 0;
            return t += 7;
        });
        Bytes requests;
        for (int i = 0; i < 256; ++i) {
            // Each request is 6 bytes, the header length in its first byte, with its own sequence
            // number: 1,536 bytes in all.
            Put8(requests, 6), Put8(requests, 0), Put16(requests, unsigned(i)), Put16(requests, 0x0001);
        }
        Row r;
        r.name = "autodetect-rtt";
        r.note = "256 RTT Measure Requests, each answered";
        r.received = double(requests.size());
        r.run = [monitor, requests] {
            RdpReader in(requests.data(), requests.size());
            // The loop ends only because each accepted request moves the reader forward; a result
            // other than 1 fails the run.
            while (!in.empty())
                if (monitor->ProcessNetAutodetectRequest(in) != 1) return false;
            return true;
        };
        Count(r);
    }
}

}  // namespace

void ConnectionRows() { ConnectionGroup(); }

}  // namespace sweep
