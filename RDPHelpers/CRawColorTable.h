#pragma once
// CRawColorTable: a colour table as a software surface keeps it, 256 words each holding one pixel of
// the surface's type (the form the image decompressor's palette takes). Entries the source did not
// give are opaque black.
// Thread: whoever holds it.
#include <cstdint>
#include <memory>

#include "Graphics/INativeObject.h"
#include "Graphics/RdpColorTableEntries.h"

namespace RDPHelpers {

class CRawColorTable : public RDP::INativeObject {
public:
    static constexpr unsigned kEntries = 256;

    // The first min(count, 256) entries (palette entries or colour quads) converted to pixels of
    // type P; null when the memory is not there.
    template <class P, class Entry>
    static CRawColorTable* From(const Entry* entries, unsigned count) {
        CRawColorTable* table = Make(P::kReset);
        if (table && entries)
            for (unsigned i = 0; i < count && i < kEntries; ++i)
                table->m_words[i] = P::Make(entries[i].red, entries[i].green, entries[i].blue);
        return table;
    }

    // Frees the words; Words() is null from then on.
    void Release() override { m_words.reset(); }
    const uint32_t* Words() const { return m_words.get(); }

private:
    CRawColorTable() = default;
    static CRawColorTable* Make(uint32_t fill);

    std::unique_ptr<uint32_t[]> m_words;
};

}  // namespace RDPHelpers
