// CRdpIOChannel: fast-path output. Single updates are copied into pooled buffers; fragmented ones
// are reassembled in the ring and travel to the graphics loop as ring sections.
#include <memory>
#include <new>

#include "PAL/RdpTrace.h"
#include "Session/Bulk/CRdpBulkDataDecompressor.h"
#include "Session/CRdpConnecter.h"
#include "Session/CRdpIOChannel.h"
#include "Session/Settings/CRdpSessionSettings.h"
#include "Utils/CFastPathFragmentsBufferPool.h"
#include "Utils/IPoolableRdpBuffer.h"

namespace RDP {

int CRdpIOChannel::ProcessFastPathDataPdu(RdpReader& data) {
    if (!m_decompressor) return Malformed("fast-path PDU: no decompressor");
    int result = 1;
    while (!data.empty() && result) {
        FastPathUpdate update;
        if (!ReadFastPathUpdate(data, update)) return Malformed("fast-path update");
        if (update.updateCode == FastPathUpdate::kCodeSynchronize) continue;

        RdpReader bytes = update.data;
        if (!CompressionAllowed(update.compressionFlags)) return Malformed("fast-path update: compressed, never negotiated");
        const int decompressed = m_decompressor->Decompress(CompressionFlags(update.compressionFlags), update.data);
        if (decompressed == CRdpBulkDataDecompressor::Result::Failed) {
            RdpTrace::print(1, "Failed to decompress fast path packet\n");
            return Malformed("compressed fast-path update");
        }
        if (decompressed == CRdpBulkDataDecompressor::Result::Decompressed)
            bytes = RdpReader(m_decompressor->getOutput(), m_decompressor->getOutputSize());
        // Decompressed all the same: the history goes on to the PDUs that end the session.
        if (isDrawingStopped()) {
            if (m_reassembling && m_fragments) m_fragments->DiscardCurrentSection();
            m_reassembling = false;
            continue;
        }

        if (update.fragmentation == FastPathUpdate::Fragmentation::Single) {
            result = QueueToGraphics(bytes, Utils::EventMsgId::MsgFastPathUpdate, update.updateCode);
            continue;
        }
        bool failed = false;
        Utils::IPoolableRdpBuffer* whole =
            ProcessFastPathFragment(update.fragmentation, &bytes,
                                    decompressed == CRdpBulkDataDecompressor::Result::Decompressed, failed);
        if (failed) return 0;
        if (whole) result = Push(whole, Utils::EventMsgId::MsgFastPathUpdate, update.updateCode);
    }
    return result;
}

unsigned CRdpIOChannel::ReassemblyLimit() {
    // What the Confirm Active announced; before any capability exchange, what it would announce.
    const unsigned announced = pRdp()->getRdpSessionSettings()->getFastUpdateMaxRequestSize();
    return announced ? announced : pRdp()->getRdpSettings().getRdpAdvancedSettings().getMaxFastPathUpdateSize();
}

Utils::IPoolableRdpBuffer* CRdpIOChannel::ProcessFastPathFragment(unsigned char fragmentation, RdpReader* update,
                                                                  bool decompressed, bool& failed) {
    failed = false;
    if (!update) return nullptr;
    if (fragmentation == FastPathUpdate::Fragmentation::First) {
        // A new update starts: whatever an unfinished one left is not part of it.
        if (m_fragments) m_fragments->DiscardCurrentSection();
        m_reassembling = true;
        m_reassembledBytes = 0;
    } else if (!m_reassembling) {
        RdpTrace::print(3, "Dropping a fast-path fragment (%u) without its first\n", fragmentation);
        return nullptr;
    }
    if (!m_fragments) {
        // Reserves nothing yet: the ring grows with the bytes that arrive.
        m_fragments.reset(new (std::nothrow) CFastPathFragmentsBufferPool(ReassemblyLimit()));
        if (!m_fragments) {
            // Tried again with the next update.
            RdpTrace::print(1, "No fast-path reassembly ring; dropping the update\n");
            m_fragments.reset();
            m_reassembling = false;
            return nullptr;
        }
    }
    // A graphics loop that has ended returns no section: waiting for room would never end.
    if (isGraphicsLoopGone()) m_fragments->Stop();

    const unsigned length = static_cast<unsigned>(update->remaining());
    RdpTrace::print(10, "Fast-path fragment %u of %u bytes%s\n", fragmentation, length,
                    decompressed ? " (decompressed)" : "");
    m_reassembledBytes += length;
    if (m_reassembledBytes > ReassemblyLimit()) {
        RdpTrace::print(1, "Fast-path update of more than %u bytes, the size this client announced\n", ReassemblyLimit());
        m_fragments->DiscardCurrentSection();
        m_reassembling = false;
        pRdp()->setErrorInfoEx(ErrorInfo::UpdateTooLarge, "fast-path update: totalSize");
        failed = true;
        return nullptr;
    }
    if (!m_fragments->Append(*update, length)) {
        RdpTrace::print(1, "Fast-path update cannot be reassembled\n");
        m_fragments->DiscardCurrentSection();
        m_reassembling = false;
        pRdp()->setErrorInfoEx(ErrorInfo::NoBuffer, "fast-path fragment: no room in the ring");
        failed = true;
        return nullptr;
    }
    if (fragmentation != FastPathUpdate::Fragmentation::Last) return nullptr;
    m_reassembling = false;
    CFastPathFragmentsBuffer* whole = m_fragments->ReserveCurrentSection();
    if (!whole) {
        m_fragments->DiscardCurrentSection();
        pRdp()->setErrorInfoEx(ErrorInfo::NoBuffer, "fast-path update: no ring section");
        failed = true;
    }
    return whole;
}

}  // namespace RDP
