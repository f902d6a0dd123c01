#pragma once
// Readers of the share PDUs the server sends on the I/O channel and of fast-path update framing. Each
// takes a bounded cursor and fills a plain record, or fails (false) without reading past the cursor's
// end; what the connection does with a record is the I/O channel's business.
//
// Threads: plain functions; the cursor belongs to the caller.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

struct SharePduType {
    enum xcode_enum : uint16_t {
        DemandActive = 1,
        ConfirmActive = 3,
        DeactivateAll = 6,
        Data = 7,
        ServerRedirect = 10,
    };
};

struct SharePduType2 {
    enum xcode_enum : uint8_t {
        Update = 2,
        Control = 20,
        Pointer = 27,
        Synchronize = 31,
        PlaySound = 34,
        ShutdownDenied = 37,
        SaveSessionInfo = 38,
        FontMap = 40,
        SetKeyboardIndicators = 41,
        SetErrorInfo = 47,
        StatusInfo = 54,
        MonitorLayout = 55,
    };
};

// TS_SHARECONTROLHEADER, or the 8-byte flow PDU (totalLength 0x8000).
struct ShareControlHeader {
    static const uint16_t kFlowMarker = 0x8000;
    uint16_t totalLength = 0;
    uint16_t pduType = 0;
    uint16_t pduSource = 0;
    bool isFlowPdu() const { return totalLength == kFlowMarker; }
    unsigned type() const { return pduType & 0xF; }
};

// Reads the header at pdu's position. The PDU must lie inside pdu: on success pdu's end is the PDU's
// end and its position stands after the header (after the whole flow PDU for a flow PDU).
bool ReadShareControlHeader(RdpReader& pdu, ShareControlHeader& out);

// TS_SHAREDATAHEADER, 12 bytes.
struct ShareDataHeader {
    static const unsigned kHeadersLength = 18;  // share control + share data headers
    uint32_t shareId = 0;
    uint8_t streamId = 0;
    uint16_t uncompressedLength = 0;
    uint8_t pduType2 = 0;
    uint8_t compressedType = 0;
    uint16_t compressedLength = 0;
};

bool ReadShareDataHeader(RdpReader& pdu, ShareDataHeader& out);

// TS_DEMAND_ACTIVE_PDU after its share control header. The capability sets are a view into the PDU.
// It must end exactly at pdu's end with the source descriptor of 4 bytes the server always sends.
struct DemandActivePdu {
    uint32_t shareId = 0;
    uint16_t numberCapabilities = 0;
    RdpReader capabilitySets;
    uint32_t sessionId = 0;
};

bool ReadDemandActive(RdpReader& pdu, DemandActivePdu& out);

// TS_SAVE_SESSION_INFO_PDU_DATA: what this client keeps of it. Names are checked to lie within the
// PDU but not kept.
struct SaveSessionInfo {
    enum InfoType : uint32_t { Logon = 0, LogonLong = 1, PlainNotify = 2, ExtendedInfo = 3 };
    uint32_t infoType = 0;
    bool hasSessionId = false;
    uint32_t sessionId = 0;
    bool hasArc = false;
    uint32_t arcLogonId = 0;
    uint8_t arcRandomBits[16] = {};
    bool hasLogonError = false;
    uint32_t errorNotificationType = 0;
    uint32_t errorNotificationData = 0;
};

bool ReadSaveSessionInfo(RdpReader& pdu, SaveSessionInfo& out);

// One TS_FP_UPDATE: its header and a view of its data (size bytes, which must be there).
struct FastPathUpdate {
    struct Fragmentation {
        enum xcode_enum : uint8_t { Single = 0, Last = 1, First = 2, Next = 3 };
    };
    static const uint8_t kCodeSynchronize = 3;
    uint8_t updateCode = 0;
    uint8_t fragmentation = Fragmentation::Single;
    uint8_t compressionFlags = 0;
    RdpReader data;
};

// Reads the update at pdu's position and moves past it.
bool ReadFastPathUpdate(RdpReader& pdu, FastPathUpdate& out);

}  // namespace RDP
