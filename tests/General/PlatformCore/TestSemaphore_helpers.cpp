/*
 * Opens a named semaphore under a name built from process id and counter.
 */
#include "General/PlatformCore/TestSemaphore_helpers.h"

#include <atomic>
#include <fcntl.h>
#include <string>
#include <unistd.h>

TestSemaphore::TestSemaphore() {
    static std::atomic<int> counter{0};
    const std::string name = "/qelpc-test-" + std::to_string(getpid()) + "-" + std::to_string(counter++);
    m_sem = sem_open(name.c_str(), O_CREAT | O_EXCL, 0600, 1);
    // Null marks a failed open: get() then returns null and value() reports -1.
    if (m_sem == SEM_FAILED) m_sem = nullptr;
    else sem_unlink(name.c_str());
}

TestSemaphore::~TestSemaphore() {
    if (m_sem) sem_close(m_sem);
}

int TestSemaphore::value() const {
    int v = -1;
    if (m_sem) sem_getvalue(m_sem, &v);
    return v;
}
