#pragma once
// The hash constructions of standard RDP security (non-FIPS): the salted 48-byte hash that turns the
// pre-master secret into the master secret and that into the session key blob, the 16-byte final
// hash of each RC4 key, and the MAC of every encrypted PDU, with the two pads.
//
// Threads: any; the functions keep no state (the pads are constant).
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

// A client or server random.
struct tagRdpSecRandom {
    unsigned char data[32];
};

// 48 bytes of secret or hash, and a cursor that SecHash48 leaves on the last 16 of them.
struct tagRdpSecHashData48 {
    unsigned char data[48];
    RdpReader cursor;
};

// One stretch of the data SecSign authenticates: length bytes from data's p.
struct RdpBinaryData {
    uint32_t length;
    RdpReader data;
};

struct RdpBinaryDataList {
    uint32_t count;
    const RdpBinaryData* entries;
};

class RdpSecurity {
public:
    static constexpr unsigned MacLength = 16;

    // out (16 bytes) = MD5(16 key bytes || r1 || r2): the final hash of a 128-bit RC4 key, with the
    // client random as r1 and the server random as r2. Fails when key holds fewer than 16 bytes.
    static bool SecHash16(unsigned char* out, const RdpReader& key, const tagRdpSecRandom& r1,
                          const tagRdpSecRandom& r2);
    // out = SaltedHash(secret, salt) || SaltedHash(secret, salt+1 twice) || SaltedHash(secret, salt+2
    // three times), SaltedHash(S, I) = MD5(S || SHA1(I || S || r1 || r2)). Salt 'A' derives the master
    // secret from the pre-master secret, 'X' the session key blob from the master secret. out may be
    // secret itself. out.cursor is left on out's last 16 bytes.
    static bool SecHash48(tagRdpSecHashData48& out, const tagRdpSecHashData48& secret, const tagRdpSecRandom& r1,
                          const tagRdpSecRandom& r2, unsigned char salt);
    // The MAC MD5(key || 48 x 5C || SHA1(key || 40 x 36 || total length as u32 LE || the entries)); its
    // first outLen bytes go to out's p (not advanced). outLen above 16 (the MAC's size), a cursor without
    // room, or a key or entry shorter than its length is refused and nothing is written.
    static bool SecSign(RdpBuffer* out, unsigned outLen, const RdpReader& key, unsigned keyLen,
                        const RdpBinaryDataList& data);

    // Read-only views of 40 bytes of 0x36 and 48 bytes of 0x5C (the names are the decimal values).
    static RdpReader Pad54();
    static RdpReader Pad92();
};

}  // namespace RDP
