#pragma once
// IPv4 and IPv6 addresses in three forms: the system's sockaddr_storage (family at offset 0, port
// at 2 in network order, IPv4 address at 4, IPv6 address at 8), the portable _QELSOCKADDR record,
// and wide text. Failures give false, -1 or the empty text; nothing is kept between calls.
//
// Threads: no shared state; any thread.
#include "General/PlatformCore/CStringT.h"

#include <cstdint>
#include <netinet/in.h>
#include <sys/socket.h>

#pragma pack(push, 1)
// An address without a port: family AF_INET (address in the first 4 bytes, network order) or
// AF_INET6 (all 16); any other family means no address.
struct _QELSOCKADDR {
    uint16_t family;
    unsigned char address[16];
};
#pragma pack(pop)
static_assert(sizeof(_QELSOCKADDR) == 18, "portable address record is 18 bytes");

// IP versions, also the socket functions' family choice: 0 IPv4, 1 IPv6.
int GetIPVerFromFamily(int family);  // AF_INET6 -> 1, anything else 0
int GetFamilyFromIPVer(int version);  // 1 -> AF_INET6, anything else AF_INET

unsigned short GetPortFromSockAddr(const sockaddr_storage& storage);  // whatever the family
bool SetSockAddr(sockaddr_storage* storage, unsigned short port);     // AF_INET / AF_INET6 only
void GetQelSockAddr(const sockaddr_storage& storage, _QELSOCKADDR& out);
void GetSockAddrStorage(const _QELSOCKADDR& in, sockaddr_storage& out);  // port 0

// Wide text to address bytes: 1 valid, 0 invalid, -1 when the text is empty, longer than 46
// UTF-8 bytes or not encodable, or the family is not supported.
int QelInetpton(int family, const wchar_t* text, void* addr);
// Address bytes of an AF_INET / AF_INET6 sockaddr to narrow text in buffer; null on failure
// (errno EAFNOSUPPORT for another family). saLength is not used.
const char* QelInetntop(const sockaddr* sa, unsigned saLength, char* buffer, int size);

// Canonical dotted IPv4 only: 0.0.0.0, 255.255.255.255, leading zeros, short forms and trailing
// text are not valid.
bool IsValidIPv4(const wchar_t* text);
bool IsValidIPv6(const wchar_t* text);
bool IsValidIP(const wchar_t* text, int type);  // 1 IPv6, 2 IPv4 or IPv6, other IPv4
bool IsIPEmpty(const sockaddr_storage& storage);
bool IsIPEmpty(const _QELSOCKADDR& address);
bool IsIPEmpty(const CStringT<wchar_t, char>& text);  // "", "0.0.0.0" or "::"
bool IsLoopBackIP(const wchar_t* text);  // exactly "127.0.0.1", "::1" or "0:0:0:0:0:0:0:1"
int SubnetMaskToCIDR(const char* mask);  // one bits of the mask; an invalid mask counts 32

// Printing. full != 0 prints IPv6 as eight groups of four digits; 0 as the compact form.
CStringT<wchar_t, char> GetIPAsString(unsigned ip);  // network order
CStringT<wchar_t, char> GetIPAsString(const unsigned char* address, unsigned family, int full);
CStringT<wchar_t, char> GetIPAsString(const sockaddr_storage& storage, int full);
CStringT<wchar_t, char> GetIPAsString(const _QELSOCKADDR& address, int full);
// Groups without leading zeros; the longest run of two or more zero groups (the first of equal
// ones) becomes "::".
CStringT<char, wchar_t> CompressIPv6(const unsigned char* address);
void NormalizeIPv6(CStringT<wchar_t, char>& text);  // valid IPv6 text to its compact form
// "[ip]:port" for text holding ':', "ip:port" otherwise; port 0 gives ip alone.
void JoinIPAndPort(const CStringT<wchar_t, char>& ip, unsigned port, CStringT<wchar_t, char>& out);
void SplitIPAndPort(const CStringT<wchar_t, char>& text, CStringT<wchar_t, char>& ip, unsigned& port);

// Parsing and comparing. The storage / record is zeroed first and filled on success.
bool GetIPFromString(const CStringT<wchar_t, char>& text, sockaddr_storage& out);
bool GetIPFromString(const CStringT<wchar_t, char>& text, _QELSOCKADDR& out);
int IP6Compare(const sockaddr_in6* a, const sockaddr_in6* b);  // memcmp sign of the addresses
int IP6Compare(const sockaddr_in6* a, const CStringT<wchar_t, char>& b);
int IP6Compare(const CStringT<wchar_t, char>& a, const CStringT<wchar_t, char>& b);
// Two IPv4 texts: -1, 0, 1 in numeric order; two IPv6 texts: the IP6Compare sign; else -2.
int IPCompare(const CStringT<wchar_t, char>& a, const CStringT<wchar_t, char>& b);
