#pragma once
// Exception objects for callers that want one. Nothing in the platform core throws or creates them.
//
// Threads: one owner.

class CException {
public:
    explicit CException(int autoDelete) : m_bAutoDelete(autoDelete) {}
    virtual ~CException() = default;
    CException(const CException&) = delete;
    CException& operator=(const CException&) = delete;

    // Deletes a heap object made with autoDelete set; otherwise does nothing.
    void Delete();

protected:
    int m_bAutoDelete;
};
