/*
 * Decides under one lock whether a new end replaces the one held. Write consults Takes only for
 * Rule::Decide; Settle yields only to a Failure, and Overwrite is unconditional, which is how the
 * initial kUnset record gets opened for later Decide writes.
 */
#include "Session/CSessionEnd.h"

#include "PAL/CRdpAutoLock.h"

namespace RDP {

CSessionEnd::CSessionEnd() : m_record{kUnset, nullptr, 0, Whose::Nobody} {}

bool CSessionEnd::Takes(const Record& now, const Record& next) const {
    switch (now.whose) {
        case Whose::Nobody: return now.code != kUnset;
        case Whose::Failure:
        case Whose::ThisSide: return false;
        // A newer server code wins without a position check. Anything else goes to the test below:
        // against a Server record at position 10, a Failure from 7 replaces it, one from 10 or 12
        // does not.
        case Whose::Server:
            if (next.whose == Whose::Server) return true;
            break;
        case Whose::ServerEnd:
        case Whose::Client: break;
    }
    // Only a failure of what the server sent before a provisional end undoes it: a failure after a
    // server's code keeps the server's code.
    return next.whose == Whose::Failure && Before(next.position, now.position);
}

bool CSessionEnd::Write(const Record& record, Rule rule) {
    PAL::CRdpAutoLock lock(m_mutex);
    if (rule == Rule::Decide && !Takes(m_record, record)) return false;
    if (rule == Rule::Settle && m_record.whose == Whose::Failure) return false;
    m_record = record;
    return true;
}

bool CSessionEnd::ForgetServerEnd() {
    PAL::CRdpAutoLock lock(m_mutex);
    if (m_record.whose != Whose::Server && m_record.whose != Whose::ServerEnd) return false;
    // Code 0, not kUnset, so that the next Decide write is accepted.
    m_record = {0, nullptr, m_record.position, Whose::Nobody};
    return true;
}

void CSessionEnd::Rephrase(uint32_t code, const char* reason) {
    PAL::CRdpAutoLock lock(m_mutex);
    if (m_record.code == code) m_record.reason = reason;
}

CSessionEnd::Record CSessionEnd::Get() const {
    PAL::CRdpAutoLock lock(m_mutex);
    return m_record;
}

}  // namespace RDP
