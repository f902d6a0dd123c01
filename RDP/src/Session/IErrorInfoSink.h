#pragma once
// IErrorInfoSink: where a part of the session core records why the connection ends. The connection
// object implements it; the first code recorded in a connection wins.
//
// Threads: as the caller's.

namespace RDP {

class IErrorInfoSink {
public:
    // Stores code unless an earlier failure of the connection was already recorded.
    virtual void setErrorInfoEx(unsigned code) = 0;

protected:
    ~IErrorInfoSink() = default;
};

}  // namespace RDP
