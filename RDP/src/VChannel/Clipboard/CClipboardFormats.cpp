/*
 * Holds its own copy of a format list in m_bytes, with m_copy as the cursor over the whole and
 * m_walk as the moving one, both pointing into that block. setNew drops the old copy first, even
 * when it then fails.
 */
#include "VChannel/Clipboard/CClipboardFormats.h"

#include <cstring>
#include <new>
#include <utility>

#include "Utils/CByteBudget.h"

namespace RDP {

CClipboardFormats::~CClipboardFormats() { Drop(); }

void CClipboardFormats::Drop() {
    m_bytes.reset();
    // Uses m_size, so it has to run before the size is cleared.
    if (m_budget) m_budget->Give(m_size);
    m_budget.reset();
    m_copy = RdpBuffer();
    m_walk = RdpBuffer();
    m_size = 0;
    m_formatId = 0;
}

bool CClipboardFormats::setNew(const RdpReader* source, unsigned size, std::shared_ptr<Utils::CByteBudget> budget) {
    Drop();
    if (!source || size == 0) return source != nullptr || size == 0;
    if (!source->has(size)) return false;
    if (budget && budget->Take(size, size) != size) return false;
    m_bytes.reset(new (std::nothrow) unsigned char[size]);
    if (!m_bytes) {
        if (budget) budget->Give(size);
        return false;
    }
    std::memcpy(m_bytes.get(), source->p, size);
    m_budget = std::move(budget);
    m_size = size;
    m_copy = RdpBuffer(m_bytes.get(), size);
    return true;
}

void CClipboardFormats::IteratorBegin() {
    m_walk = m_bytes ? m_copy : RdpBuffer();
    m_formatId = 0;
}

uint32_t CClipboardFormats::IteratorNext() {
    if (!m_walk.has(4)) {
        m_walk = RdpBuffer();
        m_formatId = 0;
        return 0;
    }
    RdpReader entry = m_walk;
    m_formatId = entry.in_uint32_le();
    // The last entry may be short: in a 40-byte list the first step is 36, the second id is read
    // from the remaining 4 bytes, and that step is 4.
    const size_t step = m_walk.remaining() < kShortNameEntrySize ? m_walk.remaining() : kShortNameEntrySize;
    m_walk.in_skip(step);
    return m_formatId;
}

}  // namespace RDP
