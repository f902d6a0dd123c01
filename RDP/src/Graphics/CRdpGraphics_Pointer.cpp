// Pointer updates: the slow-path Pointer PDU and the fast-path pointer updates share the shape
// handling and the pointer cache.
#include "Graphics/CObjectCache.h"
#include "Graphics/CRdpGraphics.h"
#include "Graphics/ICacheManager.h"
#include "Graphics/IRdpGraphics.h"
#include "PAL/RdpTrace.h"
#include "RDPHelpers/ConvertCursor.h"

namespace RDP {

CObjectCache* CRdpGraphics::PointerCache() const {
    ICacheManager* caches = Surface()->getCacheManager();
    return caches ? caches->getPointerCache() : nullptr;
}

int CRdpGraphics::ProcessPointerPdu(RdpReader& data) {
    if (!data.need(4)) return 0;
    const uint16_t messageType = data.in_uint16_le();
    data.in_skip(2);  // pad2Octets
    IRdpGraphics* surface = Surface();
    switch (messageType) {
        case PointerMessage::System: {
            if (!data.need(4)) return 0;
            // Only the low word names the pointer.
            const uint32_t type = data.in_uint32_le() & 0xFFFF;
            if (type == kSystemPointerNull) {
                surface->HideMousePointer();
            } else if (type == kSystemPointerDefault) {
                surface->SetDefaultMousePointer();
            } else {
                RdpTrace::print(1, "Pointer: system pointer 0x%08X", type);
                return 0;
            }
            return 1;
        }
        case PointerMessage::Position: return ProcessPointerPosition(data);
        case PointerMessage::Color: return ProcessCachePointer(data, 24);
        case PointerMessage::Cached: return ProcessCachedPointer(data);
        case PointerMessage::New: return ProcessNewPointer(data);
        default: RdpTrace::print(1, "Pointer: message type %u", messageType); return 0;
    }
}

// The three records that the slow-path PDU and the fast-path updates share.
int CRdpGraphics::ProcessPointerPosition(RdpReader& data) {
    if (!data.need(4)) return 0;
    const int16_t x = data.in_sint16_le();
    const int16_t y = data.in_sint16_le();
    Surface()->MousePointerPositionUpdate(x, y);
    return 1;
}

int CRdpGraphics::ProcessCachedPointer(RdpReader& data) {
    if (!data.need(2)) return 0;
    ShowCachedPointer(data.in_uint16_le());
    return 1;
}

int CRdpGraphics::ProcessNewPointer(RdpReader& data) {
    if (!data.need(2)) return 0;
    const uint16_t xorBpp = data.in_uint16_le();
    return ProcessCachePointer(data, xorBpp);
}

int CRdpGraphics::ProcessCachePointer(RdpReader& data, uint16_t xorBpp) {
    tagTS_POINTERATTRIBUTE pointer;
    if (!UpdateRecords::ReadColorPointer(data, xorBpp, pointer)) return 0;
    ShowPointerShape(pointer);
    return 1;
}

int CRdpGraphics::ProcessLargePointer(RdpReader& data) {
    tagTS_POINTERATTRIBUTE pointer;
    if (!UpdateRecords::ReadLargePointer(data, pointer)) return 0;
    ShowPointerShape(pointer);
    return 1;
}

void CRdpGraphics::ShowPointerShape(tagTS_POINTERATTRIBUTE& pointer) {
    // Larger shapes were not asked for; the slot keeps what it had and the session goes on.
    if (pointer.width > kMaxPointerSize || pointer.height > kMaxPointerSize) {
        RdpTrace::print(3, "Pointer: %ux%u shape ignored", pointer.width, pointer.height);
        return;
    }
    if (pointer.hotX > pointer.width) {
        RdpTrace::print(8, "Invalid hotspot X:%d, replacing with 0", pointer.hotX);
        pointer.hotX = 0;
    }
    if (pointer.hotY > pointer.height) {
        RdpTrace::print(8, "Invalid hotspot Y:%d, replacing with 0", pointer.hotY);
        pointer.hotY = 0;
    }
    RdpTrace::print(6, "CACHE POINTER: cache=%d, x=%d, y=%d, w=%d, h=%d", pointer.cacheIndex, pointer.hotX, pointer.hotY,
                    pointer.width, pointer.height);
    CObjectCache* cache = PointerCache();
    if (!cache) {
        Surface()->SetDefaultMousePointer();
        return;
    }
    // A 96 x 96 shape at 32 bits per pixel needs 36864 bytes, so within the size limit the masks of
    // even the large form fit the cursor record's 16-bit lengths.
    CRdpCursor cursor;
    cursor.xHotSpot = pointer.hotX;
    cursor.yHotSpot = pointer.hotY;
    cursor.width = pointer.width;
    cursor.height = pointer.height;
    cursor.xorBpp = pointer.xorBpp;
    cursor.xorLength = static_cast<uint16_t>(pointer.xorLength > 0xFFFF ? 0xFFFF : pointer.xorLength);
    cursor.xorMask = pointer.xorMask;
    cursor.andLength = static_cast<uint16_t>(pointer.andLength > 0xFFFF ? 0xFFFF : pointer.andLength);
    cursor.andMask = pointer.andMask;
    // A shape whose masks do not convert is not kept: the server has replaced the slot's old shape,
    // so the slot goes empty and shows the default pointer.
    if (!RDPHelpers::CursorConvertible(cursor)) {
        RdpTrace::print(1, "Pointer: %ux%u shape at %u bpp has masks of %u and %u bytes, too short", pointer.width,
                        pointer.height, pointer.xorBpp, pointer.xorLength, pointer.andLength);
        cache->Set(pointer.cacheIndex, nullptr);
    } else {
        cache->Set(pointer.cacheIndex, Surface()->CreateMousePointer(cursor));
    }
    ShowCachedPointer(pointer.cacheIndex);
}

void CRdpGraphics::ShowCachedPointer(uint16_t cacheIndex) {
    // What the cache holds now: a shape it refused (bad index) is already gone, and an empty slot or
    // a shape the surface could not make shows the default pointer rather than a null one.
    CObjectCache* cache = PointerCache();
    INativeObject* shape = cache ? cache->Get(cacheIndex) : nullptr;
    if (shape) {
        Surface()->SetMousePointer(shape);
    } else {
        RdpTrace::print(3, "Pointer: cache slot %u is empty, showing the default pointer", cacheIndex);
        Surface()->SetDefaultMousePointer();
    }
}

}  // namespace RDP
