#pragma once
// The message an event loop carries from a producer to its handler, copied by value into and out of
// the queue. From the push on, the message owns its buffer: whoever ends the message's life (the
// loop after OnEvent, a discard, or a handler processing inline) gives the buffer back
// (IPoolableRdpBuffer::Release).
//
// Threads: a value; each copy belongs to the thread holding it.
#include <cstdint>

namespace RDP {
namespace Utils {

class IPoolableRdpBuffer;

// Message kinds. Ids below MsgFirstWork belong to the loop itself; from MsgFirstWork up they carry work.
struct EventMsgId {
    enum xcode_enum : uint32_t {
        MsgExitLoop = 1,             // ends the loop's thread; no buffer
        MsgFirstWork = 16,
        MsgSlowPathUpdate = 16,      // one slow-path Update PDU, for the graphics loop
        MsgPointerUpdate = 17,       // one slow-path Pointer Update PDU, for the graphics loop
        MsgFastPathUpdate = 18,      // one fast-path update; param2 = its update code
        MsgClearOrdersHistory = 19,  // Deactivate All seen; no buffer
        MsgChannelData = 32,         // one complete static virtual channel PDU
    };
};

struct CRdpEventMsg {
    IPoolableRdpBuffer* buffer = nullptr;
    uint32_t param1 = 0;
    uint32_t id = 0;
    uint32_t param2 = 0;
    // The server's PDU it came from (Utils/StreamPosition.h); set by the push.
    uint32_t position = 0;

    CRdpEventMsg() = default;
    CRdpEventMsg(IPoolableRdpBuffer* buf, uint32_t p1, uint32_t msgId, uint32_t p2)
        : buffer(buf), param1(p1), id(msgId), param2(p2) {}

    bool isWork() const { return id >= EventMsgId::MsgFirstWork; }
};

}  // namespace Utils
}  // namespace RDP
