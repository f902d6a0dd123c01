#pragma once
// A private named semaphore (initial value 1) for one test: its name is unique to the process and
// unlinked at once, so nothing is left behind and no other test run can take it.
#include <semaphore.h>

class TestSemaphore {
public:
    TestSemaphore();
    ~TestSemaphore();
    TestSemaphore(const TestSemaphore&) = delete;
    TestSemaphore& operator=(const TestSemaphore&) = delete;

    sem_t* get() const { return m_sem; }
    int value() const;

private:
    sem_t* m_sem;
};
