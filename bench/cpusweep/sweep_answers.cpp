// The answer rows: what the server's bytes make the client send, beside the work they cost. Each row
// feeds one kind of server PDU that the client answers (frame ends, auto-detect requests, the
// capability exchange, the server's synchronize and control PDUs) into an active session whose
// transport counts what the client writes, so the script can divide the bytes sent by the bytes
// received. The channels' answers are counted in their own groups' rows (sweep_channels.cpp).
#include <memory>

#include "Session/CNetCharMonitor.h"
#include "SweepSession.h"
#include "tests/TestSupport/BulkEncoder.h"

namespace sweep {

namespace {

// A row on a session of its own whose transport's writes are counted. oneUpdate: the row is one
// update, whose charge to the drawing budget is shown.
void SessionRow(const std::string& name, const std::string& note, std::shared_ptr<Session> session, double received,
                std::function<bool()> run, bool oneUpdate = false) {
    Row r;
    r.name = name;
    r.note = note;
    r.received = received;
    r.run = std::move(run);
    r.sentSoFar = [session] { return session->socket.sent; };
    if (oneUpdate) r.charged = [session] { return session->Charged(); };
    Count(r);
}

Bytes FrameEnd(uint32_t frameId) {
    Bytes b;
    Put16(b, 4);  // cmdType: frame marker
    Put16(b, 1);  // frameAction: end
    Put32(b, frameId);
    return b;
}

void FrameRows() {
    {
        // One 64 KiB MPPC update of 8,191 frame ends: a few dozen bytes on the wire.
        auto session = std::make_shared<Session>(true);
        qeltest::MppcWriter mppc(true);
        const Bytes end = FrameEnd(7);
        for (uint8_t byte : end) mppc.literal(byte);
        mppc.copy(8, 8190 * 8);
        // Compressed, at the front of a fresh history, 64 KiB window.
        const Bytes update = FastPathUpdate(4, mppc.finish(), 0x20 | 0x40 | 0x01);
        SessionRow("answers-frame-ends-mppc", "8,191 frame ends in one compressed update", session,
                   FastPathWire(update), [session, update] { return session->FastPath(update); }, true);
    }
    {
        // The most acknowledgements per byte: updates of one frame end without frameId, each its own.
        auto session = std::make_shared<Session>(true);
        Bytes updates;
        for (int i = 0; i < 2000; ++i) Append(updates, FastPathUpdate(4, {0x04, 0x00, 0x01, 0x00}));
        SessionRow("answers-frame-end-updates", "2,000 updates of one frame end each", session, FastPathWire(updates),
                   [session, updates] { return session->FastPath(updates); });
    }
}

void ConnectionAnswerRows() {
    {
        // Auto-detect: RTT Measure Requests, each answered at once.
        auto session = std::make_shared<Session>();
        auto monitor = std::make_shared<RDP::CNetCharMonitor>(&session->connecter, [] {
            static uint64_t t = 0;
            return t += 7;
        });
        Bytes requests;
        for (int i = 0; i < 256; ++i) Put8(requests, 6), Put8(requests, 0), Put16(requests, unsigned(i)), Put16(requests, 1);
        SessionRow("answers-autodetect-rtt", "256 RTT Measure Requests, each answered", session,
                   double(requests.size()), [session, monitor, requests] {
                       RdpReader in(requests.data(), requests.size());
                       while (!in.empty())
                           if (monitor->ProcessNetAutodetectRequest(in) != 1) return false;
                       return session->fine();
                   });
    }
    {
        // Deactivate All and Demand Active: the client answers with its Confirm Active and the
        // finalisation PDUs.
        auto session = std::make_shared<Session>();
        Bytes deactivate;
        Put32(deactivate, 0x000103EA), Put16(deactivate, 1), Put8(deactivate, 0);
        // Each in a Send Data Indication of its own, as servers send them.
        const Bytes pair[2] = {ShareControl(6, deactivate), DemandActive()};
        SessionRow("answers-reactivation", "8 Deactivate All and Demand Active pairs", session,
                   8.0 * double(pair[0].size() + pair[1].size()), [session, pair] {
                       for (int i = 0; i < 8; ++i)
                           if (!session->Share(pair[0]) || !session->Share(pair[1])) return false;
                       return true;
                   });
    }
    {
        // The smallest Demand Active (no capability set) answered with a whole Confirm Active.
        auto session = std::make_shared<Session>();
        Bytes deactivate;
        Put32(deactivate, 0x000103EA), Put16(deactivate, 1), Put8(deactivate, 0);
        Bytes demand;
        Put32(demand, 0x000103EA), Put16(demand, 4), Put16(demand, 4);
        Append(demand, {'R', 'D', 'P', 0});
        Put16(demand, 0), Put16(demand, 0);  // numberCapabilities, pad2Octets
        Put32(demand, 0);                    // sessionId
        const Bytes pair[2] = {ShareControl(6, deactivate), ShareControl(1, demand)};
        SessionRow("answers-reactivation-empty", "8 Deactivate All and Demand Active of no set", session,
                   8.0 * double(pair[0].size() + pair[1].size()), [session, pair] {
                       for (int i = 0; i < 8; ++i)
                           if (!session->Share(pair[0]) || !session->Share(pair[1])) return false;
                       return true;
                   });
    }
    {
        // The server's Synchronize and Control PDUs: read, nothing answered.
        auto session = std::make_shared<Session>();
        Bytes sync, cooperate, granted;
        Put16(sync, 1), Put16(sync, 1002);
        Put16(cooperate, 4), Put16(cooperate, 0), Put32(cooperate, 0);
        Put16(granted, 2), Put16(granted, 1007), Put32(granted, 0x03EA);
        Bytes pdus;
        for (int i = 0; i < 64; ++i)
            Append(pdus, ShareData(31, sync)), Append(pdus, ShareData(20, cooperate)), Append(pdus, ShareData(20, granted));
        SessionRow("answers-sync-control", "64 rounds of Synchronize, Control Cooperate and Granted Control", session,
                   double(pdus.size()), [session, pdus] { return session->Share(pdus); });
    }
}

}  // namespace

void AnswerRows() {
    if (!Wanted("answers")) return;
    FrameRows();
    ConnectionAnswerRows();
}

}  // namespace sweep
