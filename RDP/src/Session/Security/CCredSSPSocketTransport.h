/*
 * Forwards the transport calls of CredSSP to the connection's socket, wrapping the caller's memory
 * in a temporary view for each transfer and keeping no data between calls.
 */
#pragma once
// CCredSSPSocketTransport: the connection's transport (IRdpSocket) as CredSSP sees it.
//
// Threads: the receive thread, during CredSSP.
#include "Session/Security/ICredSSPTransport.h"
#include "Session/IRdpSocket.h"

namespace RDP {

class CCredSSPSocketTransport : public ICredSSPTransport {
public:
    explicit CCredSSPSocketTransport(IRdpSocket& socket) : m_socket(socket) {}

    int Send(const unsigned char* data, unsigned length) override {
        const RdpReader view(data, length);
        return m_socket.Send(&view, length);
    }
    int Receive(unsigned char* data, unsigned length) override {
        const RdpBuffer view(data, length);
        return m_socket.Receive(&view, length);
    }
    int GetTLSLastError() override { return m_socket.GetTLSLastError(); }
    // A nonzero status counts as success. CCredSSP::InitCSSP still checks that the key is not
    // empty.
    bool AcquireTLSPublicKey(RdpReader& key) override { return m_socket.AcquireTLSPublicKey(key) != 0; }
    void ReleaseTLSPublicKey(RdpReader& key) override { m_socket.ReleaseTLSPublicKey(key); }
    int VerifyTLSCertificate() override { return m_socket.VerifyTLSCertificate(); }

private:
    // Not owned: the socket must outlive this object, which CCredSSP::Init creates on its stack
    // for one exchange.
    IRdpSocket& m_socket;
};

}  // namespace RDP
