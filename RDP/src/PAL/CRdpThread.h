#pragma once
// A named POSIX thread whose body a derived class supplies in Run(). The engine creates threads
// only here. The destructor neither stops nor joins: the owner ends the body by its own means and
// joins (or detaches) before it destroys the object.
//
// Threads: Start, Join and Detach from one owner thread; Run on the new thread; the stop flag from any.
#include <pthread.h>

#include "Utils/RdpString.h"

#include <atomic>
#include <cstdint>
#include <string>

namespace RDP {
namespace PAL {

class CRdpThread {
public:
    explicit CRdpThread(const char* name);  // null gives an empty name
    virtual ~CRdpThread();
    CRdpThread(const CRdpThread&) = delete;
    CRdpThread& operator=(const CRdpThread&) = delete;

    // 1 when a new thread runs Run(); 0 when one is already started (and not yet joined) or
    // creation failed. After Join or Detach the object may be started again.
    virtual int Start();
    // 1 when the thread was joined (or detached); 0 when none was started or the call failed.
    // The handle is forgotten in both cases.
    int Join();
    int Detach();
    // True from a successful Start until Join or Detach, even after Run has returned.
    bool isStarted() const { return m_started; }

    // Owner's thread only (a string is one thread's at a time).
    const RdpString& getName() const { return m_name; }
    // The name as NUL-terminated narrow text for traces; never null. Fixed at construction, so any
    // thread may read it.
    const char* getNameUtf8() const { return m_nameUtf8.c_str(); }

    static void YieldTimeSlice();

protected:
    virtual int Run() = 0;

    // A derived body that polls for a stop request uses these; the base never reads the flag.
    void setStopFlag(uint32_t value) { m_stopFlag.store(value); }
    uint32_t getStopFlag() const { return m_stopFlag.load(); }

private:
    static void* ThreadBody(void* self);

    pthread_t m_thread;
    bool m_started;
    std::atomic<uint32_t> m_stopFlag;
    RdpString m_name;
    const std::string m_nameUtf8;
};

}  // namespace PAL
}  // namespace RDP
