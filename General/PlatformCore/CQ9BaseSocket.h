#pragma once
// The platform core's socket interface: code holding a CQ9BaseSocket works alike over a plain TCP
// socket (CQ9Socket) and a TLS socket (CQ9SSLSocket). The connect family is the socket functions'
// choice (0 IPv4, 1 IPv6, 2 IPv6 then IPv4); time-outs are whole seconds.
//
// Threads: as the implementation says.
#include "General/PlatformCore/CStringT.h"

#include <cstdint>
#include <sys/socket.h>

class CQ9BaseSocket {
public:
    virtual ~CQ9BaseSocket() {}
    virtual bool Connect(int family, const wchar_t* host, int port, int timeoutSec, bool allAddresses, bool shuffle,
                         int* descriptorOut) = 0;
    virtual bool Write(const void* data, int len) = 0;           // every byte or failure
    virtual bool Read(void* buffer, int len, int timeoutSec) = 0;  // exactly len bytes or failure
    virtual operator int() = 0;                                   // the descriptor, -1 for none
    virtual int Receive(char* buffer, int len, int timeoutSec) = 0;  // one receive
    virtual int Send(const char* data, int len) = 0;                       // one send
    virtual void WaitForClose() = 0;
    virtual uint32_t GetPeerIpDWord() = 0;
    virtual CStringT<wchar_t, char> GetPeerIp(int* family) = 0;
    virtual int GetPeerPort() = 0;
    virtual uint32_t GetLocalIpDWord() = 0;
    virtual CStringT<wchar_t, char> GetLocalIp(int* family) = 0;
    virtual int GetLocalPort() = 0;
    virtual void Close() = 0;
    virtual int Shutdown() = 0;
    virtual bool Pending() { return false; }
    virtual bool IsSSL() = 0;
    virtual int GetINetFamily() = 0;
    virtual bool GetSockAddrStorage(sockaddr_storage& out) = 0;
};
