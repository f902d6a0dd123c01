#pragma once
// INativeObject: a platform object (colour table, image, pointer shape) made through the drawing
// surface. Its holder disposes of it with Release() (which frees the platform payload) followed by
// delete; DisposeNativeObject does both and NativeObjectPtr holds one that way.
#include <memory>

namespace RDP {

class INativeObject {
public:
    virtual void Release() = 0;
    virtual ~INativeObject() {}
};

inline void DisposeNativeObject(INativeObject* object) {
    if (!object) return;
    object->Release();
    delete object;
}

struct NativeObjectDisposer {
    void operator()(INativeObject* object) const { DisposeNativeObject(object); }
};

template <class T>
using NativeObjectPtr = std::unique_ptr<T, NativeObjectDisposer>;

}  // namespace RDP
