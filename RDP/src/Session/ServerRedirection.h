#pragma once
// The Server Redirection packet: read into a plain record whose byte-string fields are views into the
// received PDU. Every field is bounded by the bytes the packet has; the target address list is sized
// only after its entries were found to be there.
//
// Threads: plain functions; the record lives on the receive thread's stack.
#include <cstdint>
#include <memory>

#include "Utils/RdpBuffer.h"

namespace RDP {

struct tagRDP_SERVER_REDIRECTION_PACKET {
    static const uint16_t kFlags = 0x0400;  // SEC_REDIRECTION_PKT
    // Addresses of one target are a handful (one per interface); a longer list is refused before the
    // table for it is allocated.
    static const uint32_t kMaxTargetNetAddresses = 64;
    enum RedirFlag : uint32_t {
        TargetNetAddressPresent = 0x1,
        LoadBalanceInfoPresent = 0x2,
        UserNamePresent = 0x4,
        DomainPresent = 0x8,
        PasswordPresent = 0x10,
        DontStoreUserName = 0x20,
        SmartCardLogon = 0x40,
        NoRedirect = 0x80,
        TargetFqdnPresent = 0x100,
        TargetNetBiosNamePresent = 0x200,
        TargetNetAddressesPresent = 0x800,
        TsvUrlPresent = 0x1000,
        ServerTsvCapable = 0x2000,
    };

    struct Field {
        uint32_t length = 0;
        RdpReader view;  // null when absent
        bool isPresent() const { return view.p != nullptr; }
    };

    uint16_t Flags = 0;
    uint16_t Length = 0;
    uint32_t SessionID = 0;
    uint32_t RedirFlags = 0;
    Field TargetNetAddress;
    Field LoadBalanceInfo;
    Field UserName;
    Field Domain;
    Field Password;
    Field TargetFQDN;
    Field TargetNetBiosName;
    Field TsvUrl;
    uint32_t TargetNetAddressesLength = 0;
    uint32_t TargetNetAddressCount = 0;
    std::unique_ptr<Field[]> TargetNetAddresses;
};

// Reads the packet from data's position (at most size bytes; data is not advanced). False when the
// packet is malformed: a wrong Flags word, a Length above size, a field running past the packet, or
// more than kMaxTargetNetAddresses target addresses.
bool ReadServerRedirectionPacket(const RdpReader& data, unsigned size, tagRDP_SERVER_REDIRECTION_PACKET& out);

}  // namespace RDP
