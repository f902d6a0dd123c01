#pragma once
// CSessionEnd: how a connection ended, as one record (code, reason, stream position, whose) that is
// only ever written whole, under a leaf lock, by one rule (Write).
//
// The stream position orders what the server sent: the receive thread numbers each PDU it handles,
// each message queued on a loop carries the number of the PDU it came from, and a failure found
// while handling it carries that number (Utils/StreamPosition.h). A server's code, the server's end
// and the end the client asked for are provisional: a failure of something the server sent before
// them replaces them whenever it is found, until the connection's end is reported. A failure, and
// this side's own end, are final.
//
// Threads: any thread; the lock is a leaf (nothing else is taken under it).
#include <cstdint>

#include "PAL/CRdpMutex.h"

namespace RDP {

class CSessionEnd {
public:
    enum class Whose : uint8_t {
        Nobody,     // nothing decided: code 0 after a reset, 0xFFFFFFFF before the first connection
        Server,     // the server's own code (Set Error Info): a later one of its codes replaces it
        ServerEnd,  // the server ended without a code (its ultimatum, its close)
        Client,     // the end the client asked for, answered by the server: clean
        ThisSide,   // this side's own end: the platform's forced close, the application's, a close
                    // before the server answered; also a failure that a forced close caused
        Failure,    // a failure: never replaced
    };

    struct Record {
        uint32_t code;
        const char* reason;  // static text; null: none
        uint32_t position;   // in the server's stream (wraps: compared by difference)
        Whose whose;
    };

    enum class Rule {
        Decide,     // what the precedence below allows
        Overwrite,  // replaces whatever is there (a reset, the codes that overwrite)
        Settle,     // replaces whatever is there but a failure (this side's end over the one it cut short)
    };

    static constexpr uint32_t kUnset = 0xFFFFFFFF;

    CSessionEnd();
    CSessionEnd(const CSessionEnd&) = delete;
    CSessionEnd& operator=(const CSessionEnd&) = delete;

    // The one way to write. With Decide, `record` is taken when:
    //   nothing is decided (but not before the first connection: 0xFFFFFFFF stays);
    //   a failure meets a provisional end (Server, ServerEnd, Client) that came later in the stream;
    //   a server code meets an earlier server code (the later one is the server's last word).
    // Nothing replaces a failure or this side's end. True when taken.
    bool Write(const Record& record, Rule rule = Rule::Decide);
    // Drops the server's code or end (its ultimatum behind a Server Redirection PDU): what ended the
    // connection a redirection replaces was its cause, not the session's end. True when one was dropped.
    bool ForgetServerEnd();
    // Replaces the reason of the record now held when its code is `code` (a failure that this side's
    // forced close caused keeps its stage's code with the close as its reason).
    void Rephrase(uint32_t code, const char* reason);

    Record Get() const;
    uint32_t getCode() const { return Get().code; }

    // Whether `a` comes before `b` in the stream.
    static bool Before(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b) < 0; }
    static bool isProvisional(Whose whose) {
        return whose == Whose::Server || whose == Whose::ServerEnd || whose == Whose::Client;
    }

private:
    bool Takes(const Record& now, const Record& next) const;

    mutable PAL::CRdpMutex m_mutex;
    Record m_record QEL_GUARDED_BY(m_mutex);
};

}  // namespace RDP
