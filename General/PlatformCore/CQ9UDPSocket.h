#pragma once
// A UDP socket with a remembered peer address: the peer is set by Connect (resolution only; the
// socket itself stays unconnected), SetSockAddr and every Read that records the sender. Also
// broadcasts and wake-on-LAN packets.
//
// Threads: one thread at a time.
#include "General/PlatformCore/CStringT.h"

#include <cstdint>
#include <sys/socket.h>

class CQ9UDPSocket {
public:
    CQ9UDPSocket();
    explicit CQ9UDPSocket(int fd);
    ~CQ9UDPSocket();
    CQ9UDPSocket(const CQ9UDPSocket&) = delete;
    CQ9UDPSocket& operator=(const CQ9UDPSocket&) = delete;

    // Family 0 IPv4, 1 IPv6; another family changes nothing. A socket held before is closed.
    bool create(const wchar_t* name, int port, int* errOut, int* portOut, const wchar_t* bindAddress, int family);
    // Resolves host into the peer: 0 IPv4, 1 IPv6, 2 IPv4 then IPv6.
    bool Connect(const wchar_t* host, int port, int family);
    void SetSockAddr(const sockaddr_storage& peer);
    void Attach(int fd) { m_socket = fd; }
    int Detach();
    operator int() const { return m_socket; }

    int Read(void* buffer, int size, int* error);  // the sender becomes the peer
    int Read(void* buffer, int size, sockaddr* from, int fromLength);
    bool Write(const void* data, int len, const sockaddr_storage* to);
    bool Write(const void* data, int len, const wchar_t* host, int port);
    bool reply(const void* data, int len);  // to the peer
    bool sendbroadcast(void* data, int len, int port, unsigned address);  // address in network order
    bool sendbroadcast(void* data, int len, int port);                    // to 255.255.255.255
    bool SendWakeOnLan(const CStringT<wchar_t, char>& mac, unsigned port);
    bool SendWakeOnLan(CStringT<wchar_t, char> mac);  // ports 9, 7, 9, ... in turn

    // "00-11-22-AA-BB-CC" or "00:11:22:aa:bb:cc" into 6 bytes; missing parts stay 0.
    static void GetMacBytes(const CStringT<wchar_t, char>& mac, unsigned char* out);
    static unsigned char ParseHex(const CStringT<wchar_t, char>& text);  // low byte of "%x"; 0 if none

    uint32_t GetPeerIpDWord();
    int GetPeerPort();
    CStringT<wchar_t, char> GetPeerIp();
    CStringT<wchar_t, char> GetLocalIp(int* family);
    int GetLocalPort();
    uint32_t GetLocalIpDWord();
    bool GetSockAddrStorage(sockaddr_storage& out);
    int GetINetFamily();
    bool IsLocalClient();  // the peer is 127.0.0.1 or ::1
    int Shutdown();
    int Stop() { return Shutdown(); }
    void Close();

private:
    int m_socket;
    sockaddr_storage m_peer;
    int m_wakeOnLanPort;
};
