#pragma once
// CNSCodecBufferSet: the NSCodec decoder's scratch: one row of each plane. Each buffer only ever
// grows, to the widest row decoded; a stream of bitmaps of one width allocates nothing. New
// storage starts zeroed.
//
// Threads: owned by one decoder, used by one thread at a time.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

namespace RDP {
namespace Codecs {

class CNSCodecPlane {
public:
    // Makes room for `bytes`; false when the allocation fails (the old buffer then stays).
    bool Reserve(size_t bytes) {
        if (bytes <= size_) return true;
        std::unique_ptr<uint8_t[]> grown(new (std::nothrow) uint8_t[bytes]());
        if (!grown) return false;
        data_ = std::move(grown);
        size_ = bytes;
        return true;
    }
    uint8_t* data() { return data_.get(); }
    const uint8_t* data() const { return data_.get(); }
    size_t size() const { return size_; }

private:
    std::unique_ptr<uint8_t[]> data_;
    size_t size_ = 0;
};

struct CNSCodecBufferSet {
    CNSCodecPlane luma;
    CNSCodecPlane orangeChroma;
    CNSCodecPlane greenChroma;
};

}  // namespace Codecs
}  // namespace RDP
