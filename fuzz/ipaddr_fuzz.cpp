// Address texts and bytes through the IP address utilities: parsing, printing, splitting and
// comparing must neither overrun nor disagree with themselves or with the system's printer.
#include "General/PlatformCore/CQ9UDPSocket.h"
#include "General/PlatformCore/IPAddress.h"

#include <arpa/inet.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// IPv4-compatible and -mapped addresses, which inet_ntop prints with a dotted tail.
bool hasDottedTail(const unsigned char* a) {
    static const unsigned char zero[10] = {0};
    if (memcmp(a, zero, 10) != 0) return false;
    const bool mapped = a[10] == 0xff && a[11] == 0xff;
    const bool compatible = a[10] == 0 && a[11] == 0 && (a[12] | a[13]) != 0;
    return mapped || compatible;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size >= 16) {
        const CStringT<char, wchar_t> ours = CompressIPv6(data);
        char system[INET6_ADDRSTRLEN];
        if (!hasDottedTail(data) && inet_ntop(AF_INET6, data, system, sizeof system) && strcmp(system, ours) != 0)
            abort();
        // What we print parses back to the same address.
        unsigned char back[16];
        if (QelInetpton(AF_INET6, CStringT<wchar_t, char>(ours.GetString()), back) != 1 || memcmp(back, data, 16) != 0)
            abort();
    }

    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const CStringT<wchar_t, char> text(bytes.c_str());  // invalid UTF-8 gives the empty text
    unsigned char address[16];
    QelInetpton(AF_INET, text, address);
    QelInetpton(AF_INET6, text, address);
    IsValidIP(text, 0);
    IsValidIP(text, 2);
    IsLoopBackIP(text);
    IsIPEmpty(text);
    SubnetMaskToCIDR(bytes.c_str());

    sockaddr_storage storage;
    if (GetIPFromString(text, storage)) {
        // Parsed text prints and parses back to the same bytes.
        sockaddr_storage again;
        if (!GetIPFromString(GetIPAsString(storage, 0), again) || memcmp(&storage, &again, sizeof storage) != 0)
            abort();
        GetIPAsString(storage, 1);
    }
    _QELSOCKADDR record;
    GetIPFromString(text, record);
    GetIPAsString(record, 0);

    CStringT<wchar_t, char> ip;
    unsigned port = 0;
    SplitIPAndPort(text, ip, port);
    CStringT<wchar_t, char> joined;
    JoinIPAndPort(ip, port, joined);
    CStringT<wchar_t, char> normal(text);
    NormalizeIPv6(normal);
    const int half = text.GetLength() / 2;
    IPCompare(text.Left(half), text.Mid(half));

    unsigned char mac[6];
    CQ9UDPSocket::GetMacBytes(text, mac);
    return 0;
}
