#pragma once
// CClipboardFormats: an owned byte copy of one format list body, passed between the clipboard channel
// and the platform clipboard, with a walk over its entries taken as short names (u32 formatId and a
// 32-byte name).
//
// Threads: one owner at a time (the channel's loop for the server's list, the platform's thread for
// its own list, under whatever lock the platform holds).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "Utils/RdpBuffer.h"

namespace RDP {
namespace Utils {
class CByteBudget;
}  // namespace Utils
}  // namespace RDP

namespace RDP {

class CClipboardFormats {
public:
    static const unsigned kShortNameEntrySize = 36;

    CClipboardFormats() = default;
    ~CClipboardFormats();
    CClipboardFormats(const CClipboardFormats&) = delete;
    CClipboardFormats& operator=(const CClipboardFormats&) = delete;

    // Replaces the copy with `size` bytes from source's cursor (not advanced); a null source leaves
    // the list empty. With a budget the copy's bytes are taken from it before they are reserved and
    // given back when the copy goes (so a server's list counts with the channel messages it came
    // in). False, list empty, when source holds fewer bytes, the budget has no room for them or
    // memory is short.
    bool setNew(const RdpReader* source, unsigned size, std::shared_ptr<Utils::CByteBudget> budget = nullptr);
    unsigned getSize() const { return m_size; }
    // A cursor over the whole copy; null for an empty list.
    const RdpReader* getCopy() const { return m_bytes ? &m_copy : nullptr; }

    // The walk: IteratorBegin then IteratorNext until it gives 0. An entry is read only when its
    // formatId lies wholly inside the copy; a shorter tail ends the walk.
    void IteratorBegin();
    uint32_t IteratorNext();
    uint32_t IteratorFormatId() const { return m_formatId; }

private:
    void Drop();

    std::shared_ptr<Utils::CByteBudget> m_budget;  // what the copy's bytes were taken from, if any
    unsigned m_size = 0;
    std::unique_ptr<unsigned char[]> m_bytes;
    RdpBuffer m_copy;
    RdpReader m_walk;
    uint32_t m_formatId = 0;
};

}  // namespace RDP
