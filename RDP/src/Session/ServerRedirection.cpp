/*
 * Parses a server redirection packet in wire order: a fixed header, the optional length-prefixed
 * fields chosen by the RedirFlags bits, then the target address list. A local reader limited to
 * the given size walks the bytes, and ReadField bounds each field before making a view of it. The
 * record must therefore not outlive the buffer behind data. On a false return it may be partly
 * filled.
 */
#include "Session/ServerRedirection.h"

#include <new>
#include <utility>

#include "PAL/RdpTrace.h"

namespace RDP {

namespace {

using Packet = tagRDP_SERVER_REDIRECTION_PACKET;

// Takes a 32-bit length, then a view of that many bytes, and moves the reader past them. On
// failure the length is already stored but the view is untouched.
bool ReadField(RdpReader& in, Packet::Field& field, const char* name) {
    field.length = in.in_uint32_le();
    if (!in.ok() || !in.has(field.length)) {
        RdpTrace::print(1, "Redirection packet: %s of %u bytes runs past the packet\n", name, field.length);
        return false;
    }
    field.view = RdpReader(in.p, field.length);
    in.in_skip(field.length);
    return true;
}

}  // namespace

bool ReadServerRedirectionPacket(const RdpReader& data, unsigned size, Packet& out) {
    // With size 500 and 120 bytes remaining, both the reader and the Length check use 120.
    if (size > data.remaining()) size = static_cast<unsigned>(data.remaining());
    RdpReader in(data.p, size);
    out.Flags = in.in_uint16_le();
    if (!in.ok() || out.Flags != Packet::kFlags) {
        RdpTrace::print(1, "Redirection packet with flags 0x%04x\n", out.Flags);
        return false;
    }
    out.Length = in.in_uint16_le();
    if (!in.ok() || out.Length > size) {
        RdpTrace::print(1, "Redirection packet of %u bytes in %u\n", out.Length, size);
        return false;
    }
    out.SessionID = in.in_uint32_le();
    out.RedirFlags = in.in_uint32_le();
    if (!in.ok()) return false;
    // This ends the parse with success before any field is read, even if presence bits are set
    // too.
    if (out.RedirFlags & Packet::NoRedirect) return true;

    // The rows must stay in wire order, because each read starts where the previous one stopped:
    // flags 0x6 read LoadBalanceInfo, then UserName.
    const struct {
        uint32_t flag;
        Packet::Field* field;
        const char* name;
    } fields[] = {
        {Packet::TargetNetAddressPresent, &out.TargetNetAddress, "TargetNetAddress"},
        {Packet::LoadBalanceInfoPresent, &out.LoadBalanceInfo, "LoadBalanceInfo"},
        {Packet::UserNamePresent, &out.UserName, "UserName"},
        {Packet::DomainPresent, &out.Domain, "Domain"},
        {Packet::PasswordPresent, &out.Password, "Password"},
        {Packet::TargetFqdnPresent, &out.TargetFQDN, "TargetFQDN"},
        {Packet::TargetNetBiosNamePresent, &out.TargetNetBiosName, "TargetNetBiosName"},
        {Packet::TsvUrlPresent, &out.TsvUrl, "TsvUrl"},
    };
    for (const auto& f : fields) {
        if ((out.RedirFlags & f.flag) && !ReadField(in, *f.field, f.name)) return false;
    }

    if (out.RedirFlags & Packet::TargetNetAddressesPresent) {
        out.TargetNetAddressesLength = in.in_uint32_le();
        if (!in.ok() || !in.has(out.TargetNetAddressesLength) || out.TargetNetAddressesLength < 4) {
            RdpTrace::print(1, "Redirection packet: address list of %u bytes\n", out.TargetNetAddressesLength);
            return false;
        }
        // A reader of its own keeps the entries inside the block, whose first 4 bytes are the
        // count.
        RdpReader list(in.p, out.TargetNetAddressesLength);
        // A 24-byte block leaves 20 bytes after the count, so at most 5 entries pass.
        const uint32_t count = list.in_uint32_le();
        // Every entry has at least its length word: a count beyond that cannot be real.
        if (count > list.remaining() / 4 || count > Packet::kMaxTargetNetAddresses) {
            RdpTrace::print(1, "Redirection packet: %u addresses in %u bytes\n", count,
                            static_cast<unsigned>(list.remaining()));
            return false;
        }
        // A failed allocation becomes a false return instead of an exception.
        std::unique_ptr<Packet::Field[]> entries(new (std::nothrow) Packet::Field[count ? count : 1]);
        if (!entries) return false;
        for (uint32_t i = 0; i < count; ++i) {
            if (!ReadField(list, entries[i], "TargetNetAddresses entry")) return false;
        }
        // Handed over only once every entry has been read; an earlier failure frees the table.
        out.TargetNetAddresses = std::move(entries);
        out.TargetNetAddressCount = count;
        // Skips the whole block, including bytes left after the last entry.
        in.in_skip(out.TargetNetAddressesLength);
    }
    return in.ok();
}

}  // namespace RDP
