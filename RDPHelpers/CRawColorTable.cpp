/*
 * Allocates a 256-word colour table and sets every word to the fill, so entries that From does not
 * overwrite keep that colour.
 */
#include "RDPHelpers/CRawColorTable.h"

#include <new>

namespace RDPHelpers {

CRawColorTable* CRawColorTable::Make(uint32_t fill) {
    std::unique_ptr<CRawColorTable> table(new (std::nothrow) CRawColorTable());
    if (!table) return nullptr;
    table->m_words.reset(new (std::nothrow) uint32_t[kEntries]);
    if (!table->m_words) return nullptr;
    for (unsigned i = 0; i < kEntries; ++i) table->m_words[i] = fill;
    return table.release();
}

}  // namespace RDPHelpers
