/*
 * Reads the server's Connect-Response into public fields. Parse peels the layers from the outside
 * in, BER wrapper, fixed GCC header, then a list of typed blocks, and gives each layer its own
 * sub-reader so that an inner length cannot reach past the outer one; parseBlock handles one
 * block. Fields are stored as they are read, so after a return of 0 some may already be set and
 * must not be used.
 */
#include "Session/RdpPacket/MCSConnectResponse.h"

#include "PAL/RdpTrace.h"
#include "Utils/BER.h"

namespace RDP {
namespace RdpPacket {

namespace {

const uint16_t kServerCore = 0x0C01;
const uint16_t kServerSecurity = 0x0C02;
const uint16_t kServerNetwork = 0x0C03;
const uint16_t kServerMessageChannel = 0x0C04;
const uint16_t kServerMultitransport = 0x0C08;
// T.124 Conference Create Response header in front of the server data, as servers send it.
const unsigned kGccResponseHeader = 21;
const uint32_t kServerRandomLength = 32;

}  // namespace

bool MCSConnectResponse::parseBlock(uint16_t type, RdpReader& body) {
    switch (type) {
        case kServerCore: {
            if (!body.has(4)) return false;
            body.in_skip(4);  // version
            // The protocol lets both trailing fields be absent; the has flag tells a missing echo
            // from an echoed 0.
            if (body.has(4)) {
                clientRequestedProtocols = body.in_uint32_le();
                hasClientRequestedProtocols = true;
            }
            if (body.has(4)) earlyCapabilityFlags = body.in_uint32_le();
            return true;
        }
        case kServerSecurity: {
            if (!body.has(8)) return false;
            encryptionMethod = body.in_uint32_le();
            encryptionLevel = body.in_uint32_le();
            // No encryption: nothing more is read, and random and certificate stay empty.
            if (encryptionMethod == 0 && encryptionLevel == 0) return true;
            if (!body.has(8)) return false;
            serverRandomLength = body.in_uint32_le();
            serverCertificateLength = body.in_uint32_le();
            if (serverRandomLength != kServerRandomLength) {
                RdpTrace::print(1, "Server random of %u bytes\n", serverRandomLength);
                return false;
            }
            // Added in 64 bits because the certificate length comes from the server: 32 +
            // 0xFFFFFFF0 would wrap to 16 in 32 bits and pass.
            if (static_cast<unsigned long long>(body.remaining()) <
                static_cast<unsigned long long>(serverRandomLength) + serverCertificateLength) {
                return false;
            }
            body.in_sub(serverRandom, serverRandomLength);
            body.in_sub(serverCertificate, serverCertificateLength);
            return body.ok();
        }
        case kServerNetwork: {
            if (!body.has(4)) return false;
            ioChannelId = body.in_uint16_le();
            const uint16_t declared = body.in_uint16_le();
            // The declared count must fit the bytes received even though at most 30 ids are kept:
            // 40 declared needs 80 bytes and stores the first 30.
            if (!body.has(static_cast<size_t>(declared) * 2)) return false;
            channelCount = declared > kMaxChannels ? static_cast<uint16_t>(kMaxChannels) : declared;
            for (unsigned i = 0; i < channelCount; ++i) channelIds[i] = body.in_uint16_le();
            return true;
        }
        case kServerMessageChannel:
            if (!body.has(2)) return false;
            messageChannelId = body.in_uint16_le();
            return true;
        case kServerMultitransport:
            return body.has(4);
        default:
            // Unknown block types are skipped, as Parse has already moved past their bytes.
            return true;
    }
}

int MCSConnectResponse::Parse(const RdpReader* data, unsigned, uint32_t requestedProtocols) {
    if (!data) return 0;
    RdpReader in = *data;
    if (in.in_uint8() != 0x66 || !in.ok()) return 0;
    BERValue value;
    if (!BER::InLength(&in, value) || !in.has(value.value)) return 0;
    RdpReader pdu;
    in.in_sub(pdu, value.value);

    if (!BER::InEnumerated(&pdu, value)) return 0;
    result = static_cast<int>(value.value);
    if (!BER::InInteger(&pdu, value)) return 0;  // calledConnectId
    if (!BER::InSequenceOf(&pdu, value) || !pdu.in_skip(value.value)) return 0;  // domainParameters
    if (!pdu.has(1) || !BER::InOctetStringLength(&pdu, value) || !pdu.has(value.value)) return 0;
    RdpReader userData;
    pdu.in_sub(userData, value.value);

    if (!userData.in_skip(kGccResponseHeader)) return 0;
    unsigned serverDataLength = userData.in_uint8();
    // PER length: a set top bit means two bytes, so 0x81 0x2C gives 300.
    if (serverDataLength & 0x80) serverDataLength = ((serverDataLength & 0x7F) << 8) | userData.in_uint8();
    if (!userData.ok() || !userData.has(serverDataLength)) return 0;
    RdpReader blocks;
    userData.in_sub(blocks, serverDataLength);

    while (!blocks.empty()) {
        if (!blocks.has(4)) return 0;
        const uint16_t type = blocks.in_uint16_le();
        const uint16_t blockLength = blocks.in_uint16_le();
        // The length includes the 4-byte header, so anything below 4 would wrap the subtraction. A
        // length of 12 leaves an 8-byte body.
        if (blockLength < 4 || !blocks.has(blockLength - 4u)) return 0;
        RdpReader body;
        blocks.in_sub(body, blockLength - 4u);
        if (!parseBlock(type, body)) {
            RdpTrace::print(1, "Malformed server data block 0x%04X of %u bytes\n", type, blockLength);
            return 0;
        }
    }
    // Checked after the loop so that block order does not matter; protocolsMismatch lets the
    // caller tell this refusal from a malformed response.
    if (hasClientRequestedProtocols && clientRequestedProtocols != requestedProtocols) {
        RdpTrace::print(1, "Server saw requested protocols 0x%08X, the client sent 0x%08X\n",
                        clientRequestedProtocols, requestedProtocols);
        protocolsMismatch = true;
        return 0;
    }
    return 1;
}

}  // namespace RdpPacket
}  // namespace RDP
