/*
 * Reads and writes CredSSP messages as nested DER elements. On the receiving side FrameLength
 * tells from the first bytes how much to collect, and Parse then takes exactly that one message
 * and returns views into it, so the buffer must outlive the result. On the sending side all nested
 * lengths are computed before the first byte is written, because each DER header states the size
 * of what follows. Write and WriteCredentials share that scheme and advance the caller's cursor
 * only on success.
 */
#include "Session/Security/TSRequest.h"

#include "Utils/BER.h"

namespace RDP {

namespace {

constexpr uint8_t kSequence = 0x30;
constexpr uint8_t kOctetString = 0x04;
constexpr uint8_t kContext0 = 0xA0;

// Bytes of a TLV holding n content bytes.
uint64_t Tlv(uint64_t n) {
    // A size beyond 32 bits is passed through unchanged: it stays far above kMaxLength and is
    // refused later, whereas the cast would cut it down to a small, believable length.
    return n > 0xFFFFFFFFu ? n : 1 + BER::GetLengthSize(static_cast<unsigned>(n)) + n;
}

bool Header(RdpBuffer& w, uint8_t tag, uint64_t length) {
    return BER::OutTag(&w, tag) && BER::OutLength(&w, static_cast<unsigned>(length)) != 0;
}

// An [n] field holding an OCTET STRING.
uint64_t OctetFieldSize(size_t n) { return Tlv(Tlv(n)); }

bool OctetField(RdpBuffer& w, uint8_t tag, const RdpReader& value) {
    const size_t n = value.remaining();
    return Header(w, tag, Tlv(n)) && Header(w, kOctetString, n) && w.out_copy(value.p, n);
}

// An [n] field holding an INTEGER below 0x80.
bool SmallIntegerField(RdpBuffer& w, uint8_t tag, uint8_t value) {
    // Such an INTEGER takes three bytes (tag, length 1, value), and the whole field five: version
    // 6 becomes A0 03 02 01 06.
    return Header(w, tag, 3) && BER::OutInteger(&w, value);
}

// Tag, then a length whose content must lie inside buf; content = those bytes.
bool ReadTlv(RdpReader& buf, uint8_t tag, RdpReader& content) {
    if (buf.in_uint8() != tag || !buf.ok()) return false;
    BERValue len;
    return BER::InLength(&buf, len) && buf.in_sub(content, len.value);
}

bool ReadInteger(RdpReader field, uint32_t& value) {
    BERValue v;
    if (!BER::InInteger(&field, v)) return false;
    value = v.value;
    return true;
}

}  // namespace

long TSRequest::FrameLength(const RdpReader& head) {
    RdpReader h = head;
    if (!h.has(2)) return 0;
    if (h.in_uint8() != kSequence) return -1;
    const uint8_t first = h.peek_uint8();
    // In the long form the low seven bits count the length bytes that follow. For 30 82 01 2C that
    // makes three length bytes, a content length of 300 and a total of 304.
    const unsigned lengthBytes = (first & 0x80) ? 1 + (first & 0x7F) : 1;
    // Five means the first byte and a 32-bit length. Refusing more at once avoids waiting for
    // header bytes of a frame that cannot be accepted.
    if (lengthBytes > 5) return -1;
    if (!h.has(lengthBytes)) return 0;
    BERValue len;
    if (!BER::InLength(&h, len)) return -1;
    // Added in 64 bits so that a length near 0xFFFFFFFF cannot wrap to a small total and slip
    // under the limit.
    const uint64_t total = static_cast<uint64_t>(1 + lengthBytes) + len.value;
    if (len.value == 0 || total > kMaxLength) return -1;
    return static_cast<long>(total);
}

bool TSRequest::Parse(const RdpReader& message, TSRequest& out) {
    out = TSRequest();
    RdpReader m = message;
    RdpReader body;
    // Bytes left over behind the SEQUENCE fail the message, so the caller must pass one frame cut
    // to the length FrameLength gave.
    if (!ReadTlv(m, kSequence, body) || !m.empty()) return false;
    bool sawVersion = false;
    while (!body.empty()) {
        // The tag is only peeked at, since ReadTlv consumes it again. Fields are accepted in
        // whatever order they come, and a repeated one replaces the earlier value.
        const uint8_t tag = body.peek_uint8();
        RdpReader field;
        if (!ReadTlv(body, tag, field)) return false;
        switch (tag) {
            case kContext0:
                if (!ReadInteger(field, out.version)) return false;
                sawVersion = true;
                break;
            case kContext0 + 1: {
                // negoTokens: SEQUENCE OF NegoData; the first item's [0] OCTET STRING.
                RdpReader items, item, token, octets;
                if (!ReadTlv(field, kSequence, items) || !ReadTlv(items, kSequence, item) ||
                    !ReadTlv(item, kContext0, token) || !ReadTlv(token, kOctetString, octets)) {
                    return false;
                }
                out.negoToken = octets;
                break;
            }
            case kContext0 + 2:
                // Only the presence of authInfo is recorded; its content is not parsed.
                out.hasAuthInfo = true;
                break;
            case kContext0 + 3: {
                RdpReader octets;
                if (!ReadTlv(field, kOctetString, octets)) return false;
                out.pubKeyAuth = octets;
                break;
            }
            case kContext0 + 4:
                if (!ReadInteger(field, out.errorCode)) return false;
                out.hasErrorCode = true;
                // Returns without reading further fields, so the version must have come before the
                // error code for the message to count.
                return sawVersion;
            case kContext0 + 5: {
                // clientNonce: some servers echo one in their answers. The binding uses the client's own.
                RdpReader octets;
                if (!ReadTlv(field, kOctetString, octets) || !field.empty()) return false;
                out.clientNonce = octets;
                break;
            }
            default:
                return false;
        }
    }
    return sawVersion;
}

bool TSRequest::Write(RdpBuffer& out, const RdpReader* negoToken, const RdpReader* pubKeyAuth,
                      const RdpReader* authInfo, const RdpReader* clientNonce) {
    const uint64_t version = 5;
    uint64_t nego = 0;
    // From the inside out: OCTET STRING, [0], the item's SEQUENCE, the list's SEQUENCE, [1]. A
    // 40-byte token grows to 42, 44, 46, 48 and 50 bytes; with the 5 version bytes the body is 55
    // and the message 57.
    if (negoToken) nego = Tlv(Tlv(Tlv(Tlv(Tlv(negoToken->remaining())))));
    const uint64_t auth = authInfo ? OctetFieldSize(authInfo->remaining()) : 0;
    const uint64_t pub = pubKeyAuth ? OctetFieldSize(pubKeyAuth->remaining()) : 0;
    const uint64_t nonce = clientNonce ? OctetFieldSize(clientNonce->remaining()) : 0;
    const uint64_t body = version + nego + auth + pub + nonce;
    const uint64_t total = Tlv(body);
    if (total > kMaxLength || !out.has(static_cast<size_t>(total))) return false;

    // The writer spans exactly the computed size, so the final empty check proves that the lengths
    // in the headers match the bytes written.
    RdpBuffer w(out.out_ptr(), static_cast<size_t>(total));
    bool ok = Header(w, kSequence, body) && SmallIntegerField(w, kContext0, kVersion);
    if (ok && negoToken) {
        const uint64_t n = negoToken->remaining();
        ok = Header(w, kContext0 + 1, Tlv(Tlv(Tlv(Tlv(n))))) && Header(w, kSequence, Tlv(Tlv(Tlv(n)))) &&
             Header(w, kSequence, Tlv(Tlv(n))) && Header(w, kContext0, Tlv(n)) && Header(w, kOctetString, n) &&
             w.out_copy(negoToken->p, static_cast<size_t>(n));
    }
    if (ok && authInfo) ok = OctetField(w, kContext0 + 2, *authInfo);
    if (ok && pubKeyAuth) ok = OctetField(w, kContext0 + 3, *pubKeyAuth);
    if (ok && clientNonce) ok = OctetField(w, kContext0 + 5, *clientNonce);
    if (!ok || !w.empty()) return false;
    out.p += total;
    return true;
}

bool TSRequest::WriteCredentials(RdpBuffer& out, const RdpReader& domain, const RdpReader& user,
                                 const RdpReader& password) {
    const uint64_t creds = OctetFieldSize(domain.remaining()) + OctetFieldSize(user.remaining()) +
                           OctetFieldSize(password.remaining());
    // The credentials SEQUENCE travels as the bytes of an OCTET STRING inside [1], hence three
    // wrappers. An empty domain, a 10-byte user and a 16-byte password take 4, 14 and 20 bytes;
    // these 38 grow to 44, the body to 49 and the total to 51.
    const uint64_t body = 5 + Tlv(Tlv(Tlv(creds)));
    const uint64_t total = Tlv(body);
    if (total > kMaxLength || !out.has(static_cast<size_t>(total))) return false;

    RdpBuffer w(out.out_ptr(), static_cast<size_t>(total));
    const bool ok = Header(w, kSequence, body) && SmallIntegerField(w, kContext0, 1) &&
                    Header(w, kContext0 + 1, Tlv(Tlv(creds))) && Header(w, kOctetString, Tlv(creds)) &&
                    Header(w, kSequence, creds) && OctetField(w, kContext0, domain) &&
                    OctetField(w, kContext0 + 1, user) && OctetField(w, kContext0 + 2, password);
    if (!ok || !w.empty()) return false;
    out.p += total;
    return true;
}

}  // namespace RDP
