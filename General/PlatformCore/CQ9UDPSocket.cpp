/*
 * Sends and receives datagrams over one descriptor and keeps one peer address as the target for
 * reply. Connect, SetSockAddr and the Read without an address argument fill m_peer, which the peer
 * getters then decode. Connect works without a descriptor, but sending first needs one from
 * create, Attach or the constructor. Wake-on-LAN goes through the broadcast path, which switches
 * on the needed socket option.
 */
#include "General/PlatformCore/CQ9UDPSocket.h"

#include "General/PlatformCore/IPAddress.h"
#include "General/PlatformCore/Sockets.h"

#include <arpa/inet.h>
#include <cstring>
#include <cwchar>

CQ9UDPSocket::CQ9UDPSocket() : CQ9UDPSocket(-1) {}

// The zeroed peer has address family 0, so GetPeerPort gives 0 until a peer is known.
CQ9UDPSocket::CQ9UDPSocket(int fd) : m_socket(fd), m_wakeOnLanPort(7) { memset(&m_peer, 0, sizeof m_peer); }

CQ9UDPSocket::~CQ9UDPSocket() { CloseSocket(&m_socket); }

bool CQ9UDPSocket::create(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress,
                          int family) {
    // Here the result tells only whether a socket is already held, not that a new one was made.
    if (family != 0 && family != 1) return m_socket != -1;
    CloseSocket(&m_socket);
    m_socket = family == 0 ? CreateIPV4UDPSocket(name, port, errOut, portOut, bindAddress)
                           : CreateIPV6UDPSocket(name, port, errOut, portOut, bindAddress);
    return m_socket != -1;
}

// Family 2 tries IPv4 first and IPv6 only if that fails. m_peer is written only on success, so a
// failed call keeps the previous peer.
bool CQ9UDPSocket::Connect(const wchar_t* host, int port, int family) {
    sockaddr_in v4;
    sockaddr_in6 v6;
    const bool tryV4 = family == 0 || family == 2;
    const bool tryV6 = family == 1 || family == 2;
    if (family < 0 || family > 2) return false;
    if (tryV4 && FillSockAddrIPV4(v4, host, port)) {
        // Clearing first removes what a longer IPv6 address may have left behind the shorter IPv4
        // one.
        memset(&m_peer, 0, sizeof m_peer);
        memcpy(&m_peer, &v4, sizeof v4);
        return true;
    }
    if (tryV6 && FillSockAddrIPV6(v6, host, port)) {
        memset(&m_peer, 0, sizeof m_peer);
        memcpy(&m_peer, &v6, sizeof v6);
        return true;
    }
    return false;
}

void CQ9UDPSocket::SetSockAddr(const sockaddr_storage& peer) { memcpy(&m_peer, &peer, sizeof m_peer); }

int CQ9UDPSocket::Detach() {
    const int fd = m_socket;
    // Without this the destructor would close a descriptor that now belongs to the caller.
    m_socket = -1;
    return fd;
}

int CQ9UDPSocket::Read(void* buffer, int size, int* error) {
    return ReceiveUDPPacket(m_socket, buffer, size, reinterpret_cast<sockaddr*>(&m_peer), sizeof m_peer, error);
}

// Leaves m_peer alone, so a later reply still goes to the earlier peer. A negative fromLength
// becomes 0 rather than a huge unsigned length.
int CQ9UDPSocket::Read(void* buffer, int size, sockaddr* from, int fromLength) {
    return ReceiveUDPPacket(m_socket, buffer, size, from, fromLength > 0 ? static_cast<socklen_t>(fromLength) : 0,
                            nullptr);
}

bool CQ9UDPSocket::Write(const void* data, int len, const sockaddr_storage* to) {
    if (m_socket == -1 || !to) return false;
    return SendUDPPacket(m_socket, data, len, reinterpret_cast<const sockaddr*>(to), sizeof *to);
}

// Takes IPv4 destinations only, fills in the address on every call and does not change the
// remembered peer.
bool CQ9UDPSocket::Write(const void* data, int len, const wchar_t* host, int port) {
    sockaddr_in to;
    if (m_socket == -1 || !FillSockAddrIPV4(to, host, port)) return false;
    return SendUDPPacket(m_socket, data, len, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool CQ9UDPSocket::reply(const void* data, int len) {
    if (m_socket == -1) return false;
    return SendUDPPacket(m_socket, data, len, reinterpret_cast<const sockaddr*>(&m_peer), sizeof m_peer);
}

bool CQ9UDPSocket::sendbroadcast(void* data, int len, int port, unsigned address) {
    if (m_socket == -1) return false;
    int on = 0;
    socklen_t size = sizeof on;
    // The system refuses broadcasts unless SO_BROADCAST is on. The option belongs to the
    // descriptor, which create or Attach may have replaced, so it is queried on each call.
    if (getsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, &size) != 0 || !on) {
        on = 1;
        if (setsockopt(m_socket, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return false;
    }
    sockaddr_in to;
    memset(&to, 0, sizeof to);
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    // Stored without htonl because the caller passes network order; 0xFFFFFFFF reads the same in
    // either order.
    to.sin_addr.s_addr = address;
    return SendUDPPacket(m_socket, data, len, reinterpret_cast<const sockaddr*>(&to), sizeof to);
}

bool CQ9UDPSocket::sendbroadcast(void* data, int len, int port) { return sendbroadcast(data, len, port, 0xFFFFFFFFu); }

bool CQ9UDPSocket::SendWakeOnLan(const CStringT<wchar_t, char>& mac, unsigned port) {
    unsigned char packet[102];
    memset(packet, 0xFF, 6);
    unsigned char bytes[6];
    GetMacBytes(mac, bytes);
    // Six 0xFF bytes and 16 copies of the 6-byte address make 6 + 96 = 102 bytes; the last copy
    // fills 96 to 101.
    for (int i = 0; i < 16; ++i) memcpy(packet + 6 + 6 * i, bytes, 6);
    return sendbroadcast(packet, sizeof packet, static_cast<int>(port), 0xFFFFFFFFu);
}

bool CQ9UDPSocket::SendWakeOnLan(CStringT<wchar_t, char> mac) {
    // The port switches before sending. It starts at 7, so the first call uses 9 and the second 7.
    m_wakeOnLanPort = m_wakeOnLanPort == 9 ? 7 : 9;
    return SendWakeOnLan(mac, static_cast<unsigned>(m_wakeOnLanPort));
}

void CQ9UDPSocket::GetMacBytes(const CStringT<wchar_t, char>& mac, unsigned char* out) {
    if (!out) return;
    memset(out, 0, 6);
    int start = 0;
    // For "00-11", start goes 0, 3, 6; 6 exceeds the length 5, so the loop ends with bytes 2 to 5
    // still 0. A trailing separator leaves an empty part, which parses as 0.
    for (int i = 0; i < 6 && start <= mac.GetLength(); ++i) {
        int end = start;
        while (end < mac.GetLength() && mac.GetAt(end) != L'-' && mac.GetAt(end) != L':') ++end;
        out[i] = ParseHex(mac.Mid(start, end - start));
        start = end + 1;
    }
}

unsigned char CQ9UDPSocket::ParseHex(const CStringT<wchar_t, char>& text) {
    unsigned value = 0;
    if (swscanf(text.GetString(), L"%x", &value) != 1) return 0;
    // Only the low byte is kept, so "1FF" gives 0xFF.
    return static_cast<unsigned char>(value & 0xFF);
}

uint32_t CQ9UDPSocket::GetPeerIpDWord() {
    if (m_socket == -1) return 0;
    uint32_t word;
    // In a sockaddr_in the address follows two bytes of family and two of port, so offset 4 yields
    // it, still in network order.
    memcpy(&word, reinterpret_cast<const unsigned char*>(&m_peer) + 4, sizeof word);
    return word;
}

int CQ9UDPSocket::GetPeerPort() {
    return m_peer.ss_family == AF_INET || m_peer.ss_family == AF_INET6 ? GetPortFromSockAddr(m_peer) : 0;
}

CStringT<wchar_t, char> CQ9UDPSocket::GetPeerIp() { return GetIPAsString(m_peer, 0); }
CStringT<wchar_t, char> CQ9UDPSocket::GetLocalIp(int* family) { return GetSocketIp(m_socket, false, family); }
int CQ9UDPSocket::GetLocalPort() { return GetSocketPort(m_socket, false); }
uint32_t CQ9UDPSocket::GetLocalIpDWord() { return GetSocketIpDWord(m_socket, false); }
bool CQ9UDPSocket::GetSockAddrStorage(sockaddr_storage& out) { return GetLocalSocketInfo(m_socket, &out); }
int CQ9UDPSocket::GetINetFamily() { return GetSocketINetFamily(m_socket); }

// Judges the peer remembered at this moment, so the answer can change with the next Read that
// records a sender.
bool CQ9UDPSocket::IsLocalClient() {
    const CStringT<wchar_t, char> peer = GetPeerIp();
    return IPCompare(peer, CStringT<wchar_t, char>(L"127.0.0.1")) == 0 ||
           IPCompare(peer, CStringT<wchar_t, char>(L"::1")) == 0;
}

// The descriptor stays held afterwards; Close or the destructor still has to release it.
int CQ9UDPSocket::Shutdown() { return shutdown(m_socket, SHUT_RDWR); }

void CQ9UDPSocket::Close() { CloseSocket(&m_socket); }
