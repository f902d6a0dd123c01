#include "Session/RdpPacket/CRdpPacket.h"

#include "PAL/CRdpAutoLock.h"
#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "Session/CRdpPacketDataBuffer.h"
#include "Session/IRdpSocket.h"

namespace RDP {
namespace RdpPacket {

int CRdpPacket::Send(CRdpConnecter* connecter, unsigned short channelId, uint32_t connection) {
    if (!connecter) return 0;
    SerializationInfo info;
    bool built = false;
    bool wrote = false;
    int written = 0;
    {
        PAL::CRdpAutoLock lock(connecter->GetSocketMutex());
        // Decided for a connection that is over, or while the connection is being replaced: what it
        // says belongs to no server that reads from here on.
        if (!connecter->TakesWritesFor(connection)) {
            RdpTrace::print(3, "PDU not sent: it was meant for a connection that takes no more writes\n");
            return 0;
        }
        // The I/O channel's id and the session settings it reads are replaced under this lock at a
        // reconnect: both are the connection's this PDU is written into.
        if (channelId == 0) channelId = static_cast<unsigned short>(connecter->getRdpChannelId());
        info = SerializationInfo(connecter, channelId);
        CRdpPacketDataBuffer* out = connecter->getRdpPacketBuffer();
        if (out && out->begin()) {
            info.buffer = out;
            info.attach(out->begin(), out->getSize());
            built = getObjectData(info) && !info.cursor.failed && (info.length != 0 || info.makeHeaders());
        }
        IRdpSocket* socket = connecter->getSocket();
        wrote = built && info.length != 0 && socket;
        if (wrote) {
            RdpBuffer view(info.start, info.limit);
            written = socket->Send(&view, info.length);
            RdpTrace::hexdump(10, info.start, info.length);
        }
    }

    if (!wrote) {
        RdpTrace::print(1, "PDU not sent: %s\n", built ? "nothing to write" : "it does not fit the output buffer");
        return 0;
    }
    if (written < 0 || static_cast<unsigned>(written) != info.length) {
        if (connecter->isTransportClosedByEngine()) {
            // The connection is over and its end recorded; this PDU was merely still queued.
            RdpTrace::print(3, "PDU not sent: the transport was closed at the end of the session\n");
            return 0;
        }
        if (written == IRdpSocket::kSendEndedByApplication) {
            // The application ended the connection itself: the end it chose, whichever thread meets it.
            connecter->NoteApplicationEnd();
            return 0;
        }
        if (connecter->isWritingStopped()) {
            // The connection is being replaced (a redirection, a fallback): its close cut this write.
            RdpTrace::print(3, "PDU not sent: the connection was being replaced\n");
            return 0;
        }
        if (written == IRdpSocket::kSendPeerClosed) {
            // The peer closed or reset the connection: what it sent before, still to be read, decides
            // the end.
            connecter->NotePeerGoneOnWrite();
            return 0;
        }
        // A short write leaves the stream out of step with the server as surely as a failed one.
        connecter->setErrorInfo(ErrorInfo::WriteFailed, "transport write");
        RdpTrace::print(1, "sent %d of %u bytes\n", written, info.length);
        return 0;
    }
    RdpTrace::print(10, "sent %d of %u bytes\n", written, info.length);
    return 1;
}

}  // namespace RdpPacket
}  // namespace RDP
