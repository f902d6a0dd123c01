/*
 * Converts IP addresses between sockaddr_storage, the portable record and wide text, and checks,
 * prints and compares them. Text enters through QelInetpton, which GetIPFromString calls once it
 * has chosen the family. The record overloads go through a temporary sockaddr_storage, so the
 * parsing and printing logic exists once. Printing ends in the GetIPAsString overload that takes
 * raw bytes and branches on the family. Addresses and ports stay in network order inside the
 * structures; they become host order only for returned port numbers and the numeric IPv4
 * comparison.
 */
#include "General/PlatformCore/IPAddress.h"

#include "General/PlatformCore/Logger.h"
#include "General/PlatformCore/TextConversion.h"
#include "General/PlatformCore/Win32Compat.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace {

// Offsets inside sockaddr_storage, fixed by the system's layouts.
constexpr size_t kPortOffset = 2;
constexpr size_t kIPv4Offset = 4;
constexpr size_t kIPv6Offset = 8;
// The functions below copy bytes at these offsets without looking at the structure types, so a
// platform with another layout must stop the build here.
static_assert(offsetof(sockaddr_in, sin_port) == kPortOffset, "port offset");
static_assert(offsetof(sockaddr_in, sin_addr) == kIPv4Offset, "IPv4 address offset");
static_assert(offsetof(sockaddr_in6, sin6_addr) == kIPv6Offset, "IPv6 address offset");

const unsigned char* bytesOf(const sockaddr_storage& s) { return reinterpret_cast<const unsigned char*>(&s); }
unsigned char* bytesOf(sockaddr_storage& s) { return reinterpret_cast<unsigned char*>(&s); }

// The dotted text of 4 address bytes (network order), as inet_ntoa would print it.
CStringT<wchar_t, char> dotted(const unsigned char* address) {
    char text[INET_ADDRSTRLEN] = {0};
    if (!inet_ntop(AF_INET, address, text, sizeof text)) return CStringT<wchar_t, char>();
    return CStringT<wchar_t, char>(text);
}

}  // namespace

int GetIPVerFromFamily(int family) { return family == AF_INET6 ? 1 : 0; }
int GetFamilyFromIPVer(int version) { return version == 1 ? AF_INET6 : AF_INET; }

unsigned short GetPortFromSockAddr(const sockaddr_storage& storage) {
    uint16_t port;
    // Both families keep the port at the same offset, so no family test is needed; memcpy avoids
    // an aligned 16-bit read through a byte pointer.
    memcpy(&port, bytesOf(storage) + kPortOffset, sizeof port);
    return ntohs(port);
}

// The family must already be set in the storage, because it decides whether the port is written;
// the address is left as it was.
bool SetSockAddr(sockaddr_storage* storage, unsigned short port) {
    if (!storage || (storage->ss_family != AF_INET && storage->ss_family != AF_INET6)) return false;
    const uint16_t net = htons(port);
    memcpy(bytesOf(*storage) + kPortOffset, &net, sizeof net);
    return true;
}

void GetQelSockAddr(const sockaddr_storage& storage, _QELSOCKADDR& out) {
    memset(&out, 0, sizeof out);
    out.family = storage.ss_family;
    if (storage.ss_family == AF_INET)
        memcpy(out.address, bytesOf(storage) + kIPv4Offset, sizeof out.address);
    else if (storage.ss_family == AF_INET6)
        memcpy(out.address, bytesOf(storage) + kIPv6Offset, sizeof out.address);
}

// A family other than the two leaves the whole storage zero, family included, which the printing
// and emptiness functions then treat as no address.
void GetSockAddrStorage(const _QELSOCKADDR& in, sockaddr_storage& out) {
    memset(&out, 0, sizeof out);
    if (in.family == AF_INET) {
        out.ss_family = AF_INET;
        memcpy(bytesOf(out) + kIPv4Offset, in.address, 4);
    } else if (in.family == AF_INET6) {
        out.ss_family = AF_INET6;
        memcpy(bytesOf(out) + kIPv6Offset, in.address, 16);
    }
}

int QelInetpton(int family, const wchar_t* text, void* addr) {
    char buffer[47] = {0};  // the longest address text (46 bytes) and its terminator
    if (!wcsrtocsr(buffer, text, sizeof buffer)) return -1;
    return inet_pton(family, buffer, addr);
}

const char* QelInetntop(const sockaddr* sa, unsigned /*saLength*/, char* buffer, int size) {
    const char* result = nullptr;
    // Both this branch and the unsupported family set errno themselves, since inet_ntop is not
    // reached and the trace below prints errno.
    if (!sa || !buffer || size <= 0) {
        errno = EINVAL;
    } else if (sa->sa_family == AF_INET) {
        result = inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, buffer,
                           static_cast<socklen_t>(size));
    } else if (sa->sa_family == AF_INET6) {
        result = inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr, buffer,
                           static_cast<socklen_t>(size));
    } else {
        errno = EAFNOSUPPORT;
    }
    if (!result)
        Trace(L"Failed to convert %s address to string. Error 0x%x.\n",
              sa && sa->sa_family == AF_INET ? L"IPv4" : L"IPv6", errno);
    return result;
}

bool IsValidIPv4(const wchar_t* text) {
    if (!text || !*text) return false;
    const CStringT<char, wchar_t> utf8 = ConvertStringToUTF8(text, 0);
    const in_addr_t addr = ::inet_addr(utf8.GetString());
    if (addr == 0 || addr == INADDR_NONE) return false;
    char printed[INET_ADDRSTRLEN] = {0};
    if (!inet_ntop(AF_INET, &addr, printed, sizeof printed)) return false;
    return strcmp(printed, utf8.GetString()) == 0;
}

bool IsValidIPv6(const wchar_t* text) {
    in6_addr addr;
    return QelInetpton(AF_INET6, text, &addr) == 1;
}

bool IsValidIP(const wchar_t* text, int type) {
    if (type == 1) return IsValidIPv6(text);
    if (type == 2) return IsValidIPv4(text) || IsValidIPv6(text);
    return IsValidIPv4(text);
}

// Storage of another family is tested at the IPv6 offset, so a fully zeroed storage counts as
// empty.
bool IsIPEmpty(const sockaddr_storage& storage) {
    static const unsigned char zero[16] = {0};
    if (storage.ss_family == AF_INET) return memcmp(bytesOf(storage) + kIPv4Offset, zero, 4) == 0;
    return memcmp(bytesOf(storage) + kIPv6Offset, zero, 16) == 0;
}

bool IsIPEmpty(const _QELSOCKADDR& address) {
    sockaddr_storage storage;
    GetSockAddrStorage(address, storage);
    return IsIPEmpty(storage);
}

bool IsIPEmpty(const CStringT<wchar_t, char>& text) { return text.IsEmpty() || text == L"0.0.0.0" || text == L"::"; }

bool IsLoopBackIP(const wchar_t* text) {
    const CStringT<wchar_t, char> t(text);
    return t == L"0:0:0:0:0:0:0:1" || t == L"::1" || t == L"127.0.0.1";
}

int SubnetMaskToCIDR(const char* mask) {
    if (!mask) return 32;  // as inet_addr's rejection of any other unusable text
    return __builtin_popcount(static_cast<unsigned>(::inet_addr(mask)));
}

CStringT<wchar_t, char> GetIPAsString(unsigned ip) {
    unsigned char bytes[4];
    memcpy(bytes, &ip, sizeof bytes);
    return dotted(bytes);
}

// The caller must supply 4 readable bytes for AF_INET and 16 for AF_INET6, as no length is passed.
// A null address or another family gives the empty text.
CStringT<wchar_t, char> GetIPAsString(const unsigned char* address, unsigned family, int full) {
    CStringT<wchar_t, char> out;
    if (!address) return out;
    if (family == AF_INET) return dotted(address);
    if (family != AF_INET6) return out;
    if (full) {
        out.Format(L"%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x:%02x%02x", address[0], address[1],
                   address[2], address[3], address[4], address[5], address[6], address[7], address[8], address[9],
                   address[10], address[11], address[12], address[13], address[14], address[15]);
        return out;
    }
    // QelInetntop takes a sockaddr, so the raw bytes are wrapped in one; if the conversion fails,
    // out stays empty.
    sockaddr_in6 sa;
    memset(&sa, 0, sizeof sa);
    sa.sin6_family = AF_INET6;
    memcpy(&sa.sin6_addr, address, 16);
    char text[48] = {0};
    if (QelInetntop(reinterpret_cast<const sockaddr*>(&sa), sizeof sa, text, 47)) out = text;
    return out;
}

CStringT<wchar_t, char> GetIPAsString(const sockaddr_storage& storage, int full) {
    const unsigned family = storage.ss_family;
    // Another family also gets the IPv6 offset, which does no harm because the overload called
    // next returns empty text for it.
    const size_t offset = family == AF_INET ? kIPv4Offset : kIPv6Offset;
    return GetIPAsString(bytesOf(storage) + offset, family, full);
}

CStringT<wchar_t, char> GetIPAsString(const _QELSOCKADDR& address, int full) {
    sockaddr_storage storage;
    GetSockAddrStorage(address, storage);
    return GetIPAsString(storage, full);
}

CStringT<char, wchar_t> CompressIPv6(const unsigned char* address) {
    CStringT<char, wchar_t> out;
    if (!address) return out;
    unsigned groups[8];
    for (int i = 0; i < 8; ++i) groups[i] = (static_cast<unsigned>(address[2 * i]) << 8) | address[2 * i + 1];

    // The longest run of zero groups; a later run replaces it only when strictly longer. A single
    // zero group stays as "0", as inet_ntop prints it.
    int bestStart = -1, bestLength = 0;
    // For 2001:db8:0:0:1:0:0:1 the runs start at groups 2 and 5, both of length 2, so the first
    // one stays and the result is "2001:db8::1:0:0:1".
    for (int i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && groups[j] == 0) ++j;
        if (j - i > bestLength) {
            bestStart = i;
            bestLength = j - i;
        }
        i = j;
    }
    // With bestStart at -1, the sum tested in the loop below is at most 0, so it never suppresses
    // a colon after the first group.
    if (bestLength < 2) bestStart = -1;

    for (int i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out += "::";
            i += bestLength - 1;
            continue;
        }
        // The group right after the run gets no colon, because "::" already ends with one.
        if (i > 0 && i != bestStart + bestLength) out += ":";
        out.AppendFormat("%x", groups[i]);
    }
    return out;
}

void NormalizeIPv6(CStringT<wchar_t, char>& text) {
    // Checking first leaves other text, IPv4 included, unchanged and spares the trace that a
    // failed parse would write.
    if (!IsValidIPv6(text)) return;
    sockaddr_storage storage;
    if (GetIPFromString(text, storage)) text = GetIPAsString(storage, 0);
}

// The ip must come without brackets, since a ':' in it is what adds them: "::1" with port 80 gives
// "[::1]:80".
void JoinIPAndPort(const CStringT<wchar_t, char>& ip, unsigned port, CStringT<wchar_t, char>& out) {
    if (port == 0) {
        if (&ip != &out) out = ip;
        return;
    }
    const CStringT<wchar_t, char> copy(ip);  // out may be ip
    if (copy.Find(L':') >= 0)
        out.Format(L"[%s]:%u", copy.GetString(), port);
    else
        out.Format(L"%s:%u", copy.GetString(), port);
}

void SplitIPAndPort(const CStringT<wchar_t, char>& text, CStringT<wchar_t, char>& ip, unsigned& port) {
    port = 0;
    // All searching is done in ip, so text and ip may be the same string.
    if (&text != &ip) ip = text;
    const int first = ip.Find(L':');
    if (first < 0) return;
    const int second = ip.Find(L':', first + 1);
    // Exactly one colon means "ip:port". The number is not range-checked here.
    if (second < 0) {
        port = static_cast<unsigned>(_wtol(ip.GetString() + first + 1));
        ip = ip.Left(first);
        return;
    }
    // Two or more colons without an opening bracket are a bare IPv6 address, which stays whole
    // with port 0.
    if (ip.GetAt(0) != L'[') return;
    const int close = ip.Find(L']', second + 1);
    if (close < 0) return;
    // For "[::1]:80" close is 4, so Mid(1, 3) takes "::1" and the port is read from index 6. The
    // copy is needed because ip is overwritten before the port is read.
    const CStringT<wchar_t, char> whole(ip);
    ip = whole.Mid(1, close - 1);
    if (whole.GetAt(close + 1) == L':') port = static_cast<unsigned>(_wtol(whole.GetString() + close + 2));
}

bool GetIPFromString(const CStringT<wchar_t, char>& text, sockaddr_storage& out) {
    memset(&out, 0, sizeof out);
    const bool v4 = IsValidIP(text, 0);
    const int family = v4 ? AF_INET : AF_INET6;
    if (QelInetpton(family, text, bytesOf(out) + (v4 ? kIPv4Offset : kIPv6Offset)) == 1) {
        out.ss_family = static_cast<sa_family_t>(family);
        return true;
    }
    Trace(L"Failed to convert %s string to address. Error 0x%x.\n", text.GetString(), errno);
    memset(&out, 0, sizeof out);
    return false;
}

bool GetIPFromString(const CStringT<wchar_t, char>& text, _QELSOCKADDR& out) {
    memset(&out, 0, sizeof out);
    sockaddr_storage storage;
    if (!GetIPFromString(text, storage)) return false;
    GetQelSockAddr(storage, out);
    return true;
}

int IP6Compare(const sockaddr_in6* a, const sockaddr_in6* b) { return memcmp(&a->sin6_addr, &b->sin6_addr, 16); }

int IP6Compare(const sockaddr_in6* a, const CStringT<wchar_t, char>& b) {
    sockaddr_storage sb;
    // The result is ignored on purpose of the zeroing: text that does not parse compares as "::",
    // and so does IPv4 text, whose bytes lie before the IPv6 offset.
    GetIPFromString(b, sb);
    return IP6Compare(a, reinterpret_cast<const sockaddr_in6*>(&sb));
}

int IP6Compare(const CStringT<wchar_t, char>& a, const CStringT<wchar_t, char>& b) {
    sockaddr_storage sa;
    GetIPFromString(a, sa);
    return IP6Compare(reinterpret_cast<const sockaddr_in6*>(&sa), b);
}

int IPCompare(const CStringT<wchar_t, char>& a, const CStringT<wchar_t, char>& b) {
    if (IsValidIPv4(a) && IsValidIPv4(b)) {
        sockaddr_storage sa, sb;
        GetIPFromString(a, sa);
        GetIPFromString(b, sb);
        const uint32_t x = ntohl(reinterpret_cast<const sockaddr_in*>(&sa)->sin_addr.s_addr);
        const uint32_t y = ntohl(reinterpret_cast<const sockaddr_in*>(&sb)->sin_addr.s_addr);
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (IsValidIPv6(a) && IsValidIPv6(b)) return IP6Compare(a, b);
    return -2;
}
