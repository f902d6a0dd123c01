#include "PAL/CRdpThread.h"

#include "PAL/RdpInvariant.h"
#include "PAL/RdpTrace.h"

#include <sched.h>

#include <cstdint>
#include <cstring>

namespace RDP {
namespace PAL {

CRdpThread::CRdpThread(const char* name)
    : m_thread(), m_started(false), m_stopFlag(0), m_name(name), m_nameUtf8(m_name.ToUtf8()) {}

CRdpThread::~CRdpThread() {
    QEL_INVARIANT(!m_started, "a thread object destroyed while its thread runs");
}

int CRdpThread::Start() {
    if (m_started) return 0;
    pthread_t thread;
    if (pthread_create(&thread, nullptr, &CRdpThread::ThreadBody, this) != 0) {
        RdpTrace::print(1, "Thread %s: could not be created", getNameUtf8());
        return 0;
    }
    m_thread = thread;
    m_started = true;
    return 1;
}

int CRdpThread::Join() {
    if (!m_started) return 0;
    m_started = false;
    return pthread_join(m_thread, nullptr) == 0 ? 1 : 0;
}

int CRdpThread::Detach() {
    if (!m_started) return 0;
    m_started = false;
    return pthread_detach(m_thread) == 0 ? 1 : 0;
}

void CRdpThread::YieldTimeSlice() { sched_yield(); }

void* CRdpThread::ThreadBody(void* self) {
    CRdpThread* thread = static_cast<CRdpThread*>(self);
    // Nothing after Run touches the object, so a detached body may end by deleting its own object.
    const std::string name(thread->getNameUtf8());
    // The kernel keeps 15 characters; enough to tell "clipboard_loop" from "rdpsnd_loop" in a dump.
    char shortName[16];
    std::strncpy(shortName, name.c_str(), sizeof shortName - 1);
    shortName[sizeof shortName - 1] = '\0';
    if (shortName[0]) pthread_setname_np(pthread_self(), shortName);

    RdpTrace::print(8, "Thread %s: Started", name.c_str());
    int result = thread->Run();
    RdpTrace::print(8, "Thread %s: Ended", name.c_str());
    return reinterpret_cast<void*>(static_cast<intptr_t>(result));
}

}  // namespace PAL
}  // namespace RDP
