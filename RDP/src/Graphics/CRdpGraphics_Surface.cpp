// Surface commands of a fast-path update: surface bits for the execution layer or the RemoteFX
// decoder, and frame markers with their acknowledgements.
#include "Codecs/CRfxStreamDecoder.h"
#include "Graphics/CRdpGraphics.h"
#include "Graphics/IRdpGraphics.h"
#include "PAL/RdpTrace.h"
#include "Session/CRdpConnecter.h"
#include "Session/RdpPacket/SessionControlPDUs.h"

namespace RDP {

int CRdpGraphics::ProcessSurfaceCommands(RdpReader& data) {
    int result = 1;
    while (result && !data.empty() && !m_budget.isUpdateStopped()) {
        if (!data.need(2)) {
            result = 0;
            break;
        }
        const uint16_t cmdType = data.in_uint16_le();
        switch (cmdType) {
            case SurfaceCommand::SetSurfaceBits:
            case SurfaceCommand::StreamSurfaceBits: result = ProcessSurfaceBits(data); break;
            case SurfaceCommand::FrameMarker: result = ProcessSurfaceFrameMarker(data); break;
            case SurfaceCommand::EndOfUpdate:
                m_user->EndFrame();
                data.p = data.end;
                break;
            default:
                RdpTrace::print(2, "Unsupported surface command 0x%04X", cmdType);
                result = 0;
                break;
        }
    }
    FlushUnlessInFrame();
    AcknowledgeFrames();
    return result;
}

int CRdpGraphics::ProcessSurfaceBits(RdpReader& data) {
    tagTS_SURFCMD_SURF_BITS bits;
    if (!UpdateRecords::ReadSurfaceBits(data, bits)) return 0;
    CRdpImage& image = bits.image;
    m_connecter->noteColorDepth(image.bpp);
    RdpTrace::print(6, "SurfaceBits command: codecID = %d, width = %d, height = %d, dataLength = %u", image.codecId,
                    image.width, image.height, image.dataLength);
    switch (image.codecId) {
        case CRdpImage::kCodecUncompressed: m_user->DrawImage(bits.destination, image); return 1;
        case CRdpImage::kCodecNSCodec:
            m_connecter->addCodec(CodecSeen::NSCodec);
            m_user->DrawImage(bits.destination, image);
            return 1;
        case CRdpImage::kCodecRemoteFX: {
            if (!m_rfx) {
                RdpTrace::print(1, "SurfaceBits: RemoteFX without a RemoteFX decoder");
                return 0;
            }
            m_connecter->addCodec(CodecSeen::RemoteFX);
            Codecs::RfxRect destination;
            destination.x = bits.destination.x;
            destination.y = bits.destination.y;
            destination.width = bits.destination.width;
            destination.height = bits.destination.height;
            if (m_rfx->ProcessRfxStream(destination, image.data)) return 1;
            // A message the budget stopped is not a bad one.
            if (!m_budget.isUpdateStopped()) m_connecter->noteFailedUpdate();
            return 0;
        }
        default: RdpTrace::print(1, "Unknown codec ID 0x%02X", image.codecId); return 0;
    }
}

int CRdpGraphics::ProcessSurfaceFrameMarker(RdpReader& data) {
    tagTS_FRAME_MARKER marker;
    if (!UpdateRecords::ReadFrameMarker(data, marker)) return 0;
    const bool begin = marker.frameAction == tagTS_FRAME_MARKER::kBegin;
    RdpTrace::print(6, "Surface Frame Marker: frameId = %u, action = %s (0x%04X)", marker.frameId,
                    begin ? "Begin" : "End", marker.frameAction);
    // Counted while held too: the markers are read all the same. A refusal stops the update.
    if (!m_budget.ChargeCaching(CDrawingBudget::kMarkerCost)) return 1;
    if (begin) {
        m_user->setInFrame(true);
        return 1;
    }
    m_user->EndFrame();
    if (m_frameAcknowledge && marker.frameAction == tagTS_FRAME_MARKER::kEnd) {
        m_frameEnded = true;
        m_frameToAcknowledge = marker.frameId;
    }
    return 1;
}

void CRdpGraphics::AcknowledgeFrames() {
    if (!m_frameEnded) return;
    m_frameEnded = false;
    // An update stopped at its budget or by the session's end answers nothing: the connection is over.
    if (m_budget.isUpdateStopped() || !m_budget.ChargeCaching(CDrawingBudget::kAnswerCost)) return;
    // For the connection whose frames this loop decodes: none once it is being replaced.
    RdpPacket::CRfxFrameAcknowledge(m_connecter, m_frameToAcknowledge).Send(m_connecter, 0, m_connecter->WriteTicket());
}

}  // namespace RDP
