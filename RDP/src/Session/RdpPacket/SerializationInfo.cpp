/*
 * Turns a PDU body that is already written into a complete packet by filling the room in front of
 * it, innermost header first. The constructor takes the connection's state, attach sets the
 * buffer, Reserve leaves the header room, the caller writes through cursor, and makeHeaders comes
 * last. From there on prepend moves start down and length up together, so the length at each step
 * is the size of what the next header wraps. The slow path measures all its headers before it
 * writes one, and the fast path tests a fixed worst case instead.
 */
#include "Session/RdpPacket/SerializationInfo.h"

#include "Session/CRdpConnecter.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Session/Security/CSecurityManager.h"
#include "Utils/BER.h"

namespace RDP {

namespace {

const unsigned kShareDataHeaderSize = 18;
const unsigned kShareControlHeaderSize = 6;
const unsigned kSecurityFlagsSize = 4;
const unsigned kMacSize = 8;
const unsigned kX224DataSize = 3;
const unsigned kTpktSize = 4;

}  // namespace

// Without a connecter the defaults stay: no security manager, so no encryption, and zero for the
// initiator and share id.
SerializationInfo::SerializationInfo(CRdpConnecter* connecter, unsigned short channel) : channelId(channel) {
    if (!connecter) return;
    securityManager = connecter->getSecurityManager();
    if (const CRdpSessionSettings* session = connecter->getRdpSessionSettings()) initiator = session->getUserChannelId();
    shareId = connecter->getShareId();
}

void SerializationInfo::attach(unsigned char* first, unsigned size) {
    begin = first;
    start = first;
    limit = first ? first + size : nullptr;
    cursor = RdpBuffer(first, limit);
    length = 0;
}

// Call it before the body is written: start moves to the cursor, so bytes written earlier would
// fall outside the PDU. Until it is called start equals begin, and prepend has no room to give.
bool SerializationInfo::Reserve(unsigned n) {
    if (!cursor.out_skip(n)) return false;
    start = cursor.out_ptr();
    return true;
}

// Fails without changing anything when fewer than n bytes lie between begin and start.
unsigned char* SerializationInfo::prepend(unsigned n) {
    if (!start || !begin || start < begin || static_cast<size_t>(start - begin) < n) return nullptr;
    start -= n;
    length += n;
    return start;
}

// The basic security header, and under standard security the MAC and the encryption of what follows.
bool SerializationInfo::secure(unsigned char*& at) {
    // Must agree with the securitySize sum in makeHeaders, which has already reserved 12, 4 or 0
    // bytes for this step.
    const bool encrypt = securityManager && securityManager->getEncryptionLevel() != 0;
    if (encrypt) {
        securityFlags |= kSecEncrypt;
        const unsigned dataLength = length;
        unsigned char* mac = prepend(kMacSize);
        if (!mac) return false;
        // The MAC is made over the plain data, so signing has to come before encryption. The
        // buffer includes the 8 bytes in front that hold the MAC.
        RdpBuffer signed_(mac, kMacSize + dataLength);
        if (!securityManager->Sign(&signed_, kMacSize + dataLength)) return false;
        // Encryption starts behind the MAC, which stays readable, as do the flags put in front of
        // it afterwards.
        RdpBuffer data(mac + kMacSize, dataLength);
        if (!securityManager->EncryptOutgoing(&data, dataLength)) return false;
    } else if (!(securityFlags & kSecurityHeaderMask)) {
        // No header at all: kSecEncrypt (0x0008) is not in the mask 0x74C6, so a PDU that asks
        // only for encryption goes out bare when the connection has none.
        return true;
    }
    at = prepend(kSecurityFlagsSize);
    if (!at) return false;
    RdpBuffer w(at, kSecurityFlagsSize);
    return w.out_uint32_le(securityFlags);
}

bool SerializationInfo::makeHeaders() {
    // A body that overflowed, or a cursor outside [start, limit], ends here before any header byte
    // is written.
    if (!begin || !start || start < begin || cursor.failed || cursor.p < start || cursor.p > limit) return false;
    length = static_cast<unsigned>(cursor.p - start);
    if (headerFlags & HeaderFastPath) return makeFastPathHeader();

    // Measure every header first: once data is encrypted the cipher has moved on, so nothing may fail after it.
    const bool encrypt = securityManager && securityManager->getEncryptionLevel() != 0;
    unsigned shareSize = 0;
    if (headerFlags & HeaderShareData) {
        shareSize = kShareDataHeaderSize;
    } else if (headerFlags & HeaderShareControl) {
        shareSize = kShareControlHeaderSize;
    }
    unsigned securitySize = 0;
    if (headerFlags & HeaderSecurity) {
        if (encrypt) {
            securitySize = kSecurityFlagsSize + kMacSize;
        } else if (securityFlags & kSecurityHeaderMask) {
            securitySize = kSecurityFlagsSize;
        }
    }
    // 64-bit sums keep the size checks below from wrapping.
    const unsigned long long inner = static_cast<unsigned long long>(length) + shareSize + securitySize;
    const bool mcs = (headerFlags & (HeaderX224 | HeaderMcs)) != 0;
    unsigned mcsSize = 0;
    if (mcs) {
        // The long form writes the type in one byte behind 0x7F, which leaves seven bits for it.
        // McsConnectInitial (101) becomes 7F 65 and a BER length.
        if (mcsType > 127) return false;
        if (mcsType >= 31) {
            mcsSize = 2 + BER::GetLengthSize(static_cast<unsigned>(inner));
        } else {
            mcsSize = 1;
        }
        if (mcsType == McsSendDataRequest) {
            // The length field written below has 15 bits. The 7 extra bytes are initiator (2),
            // channel (2), priority (1) and length (2).
            if (inner > 0x7FFF) return false;
            mcsSize += 7;
        }
        mcsSize += kX224DataSize;
    }
    const unsigned tpktSize = (headerFlags & HeaderTpkt) ? kTpktSize : 0;
    const unsigned long long total = inner + mcsSize + tpktSize;
    // The total must fit the 16-bit TPKT length, and the headers must fit between begin and start.
    // Past this check the prepend calls for the measured sizes cannot return null.
    if (total > 0xFFFF || total - length > static_cast<unsigned long long>(start - begin)) return false;

    // Share headers go in first because the MAC and the encryption have to cover them.
    if (shareSize == kShareDataHeaderSize) {
        unsigned char* h = prepend(shareSize);
        RdpBuffer w(h, shareSize);
        w.out_uint16_le(static_cast<uint16_t>(length));
        // Type in the low bits, protocol version 1 above them: pduType 7 is sent as 0x17.
        w.out_uint16_le(static_cast<uint16_t>(pduType | 0x10));
        w.out_uint16_le(pduSource);
        w.out_uint32_le(shareId);
        w.out_uint8(0);  // pad1
        w.out_uint8(2);  // STREAM_MED
        // Leaves out the 14 bytes up to and including this field. With a body of 8, length is 26
        // and 12 is written: the 4 header bytes left plus the body.
        w.out_uint16_le(static_cast<uint16_t>(length - 14));
        w.out_uint8(pduType2);
        w.out_uint8(0);  // compressedType
        w.out_uint16_le(0);  // compressedLength
    } else if (shareSize == kShareControlHeaderSize) {
        unsigned char* h = prepend(shareSize);
        RdpBuffer w(h, shareSize);
        w.out_uint16_le(static_cast<uint16_t>(length));
        w.out_uint16_le(static_cast<uint16_t>(pduType | 0x10));
        w.out_uint16_le(pduSource);
    }
    if (headerFlags & HeaderSecurity) {
        unsigned char* at = nullptr;
        if (!secure(at)) return false;
    }
    if (mcs) {
        // Taken before prepend adds the MCS header to length, since the MCS length counts only
        // what comes after it.
        const unsigned following = length;
        unsigned char* h = prepend(mcsSize);
        RdpBuffer w(h, mcsSize);
        // X.224 Data TPDU: length indicator 2, code 0xF0, end-of-transmission bit 0x80.
        w.out_uint8(0x02);
        w.out_uint8(0xF0);
        w.out_uint8(0x80);
        if (mcsType >= 31) {
            w.out_uint8(0x7F);
            w.out_uint8(static_cast<uint8_t>(mcsType));
            BER::OutLength(&w, following);
        } else {
            // The choice index sits in the upper six bits: McsSendDataRequest (25) gives 0x64.
            w.out_uint8(mcsChoiceByte ? mcsChoiceByte : static_cast<uint8_t>(mcsType << 2));
        }
        if (mcsType == McsSendDataRequest) {
            w.out_uint16_be(initiator);
            w.out_uint16_be(channelId);
            w.out_uint8(0x70);  // high priority, begin and end of segmentation
            // The two-byte form is used for short lengths too, which keeps the header at its
            // measured size: 300 bytes are written as 0x812C.
            w.out_uint16_be(static_cast<uint16_t>((following & 0x7FFF) | 0x8000));
        }
        // The header must fill its room exactly; a gap would put stray bytes between it and the
        // data.
        if (!w.ok() || w.p != w.end) return false;
    }
    if (tpktSize) {
        unsigned char* h = prepend(tpktSize);
        RdpBuffer w(h, tpktSize);
        w.out_uint8(3);
        w.out_uint8(0);  // TPKT reserved
        // TPKT counts its own 4 bytes, which prepend has already added to length.
        w.out_uint16_be(static_cast<uint16_t>(length));
    }
    return true;
}

bool SerializationInfo::makeFastPathHeader() {
    const bool encrypt = securityManager && securityManager->getEncryptionLevel() != 0;
    // Worst case in front of the events: length (2), header (1), MAC (8), event count (1).
    const unsigned long long worst = static_cast<unsigned long long>(length) + 12;
    // Testing the worst case once lets the prepend calls below go without null checks.
    if (worst - length > static_cast<unsigned long long>(start - begin)) return false;
    if (worst > 0x7FFF) return false;

    uint8_t header = 0;
    // Up to 15 events fit in bits 2 to 5 of the header, so 4 events give 0x10. A larger count gets
    // its own byte in front of the events, written before the MAC step so that it is signed and
    // encrypted with them.
    if (numberOfEvents < 16) {
        header = static_cast<uint8_t>(numberOfEvents << 2);
    } else {
        *prepend(1) = numberOfEvents;
    }
    if (encrypt) {
        const unsigned dataLength = length;
        unsigned char* mac = prepend(kMacSize);
        RdpBuffer signed_(mac, kMacSize + dataLength);
        if (!securityManager->Sign(&signed_, kMacSize + dataLength)) return false;
        RdpBuffer data(mac + kMacSize, dataLength);
        if (!securityManager->EncryptOutgoing(&data, dataLength)) return false;
        header |= 0x80;  // FASTPATH_INPUT_ENCRYPTED
        if (securityFlags & kSecSecureChecksum) header |= 0x40;
    }
    // n is the PDU without its length field, which counts itself too. For 12 bytes of data n is 13
    // and the field holds 14. One byte reaches 127 (n = 126); from n = 127 on two bytes are used,
    // with the top bit as the mark, so 129 is written as 0x8081.
    const unsigned n = length + 1;
    if (n < 127) {
        *prepend(1) = static_cast<uint8_t>(n + 1);
    } else {
        unsigned char* h = prepend(2);
        RdpBuffer w(h, 2);
        w.out_uint16_be(static_cast<uint16_t>(((n + 2) & 0x7FFF) | 0x8000));
    }
    *prepend(1) = header;
    return true;
}

}  // namespace RDP
