#pragma once
// Platform objects that count their Release() calls and deletions, to check who disposes of what.
#include "Graphics/INativeImage.h"

namespace GraphicsTest {

struct DisposalCounters {
    int releases = 0;
    int deletes = 0;
};

class CCountedObject : public RDP::INativeObject {
public:
    explicit CCountedObject(DisposalCounters& c) : m_c(c) {}
    ~CCountedObject() override { ++m_c.deletes; }
    void Release() override { ++m_c.releases; }

private:
    DisposalCounters& m_c;
};

class CCountedImage : public RDP::INativeImage {
public:
    explicit CCountedImage(DisposalCounters& c) : m_c(c) {}
    ~CCountedImage() override { ++m_c.deletes; }
    void Release() override { ++m_c.releases; }
    bool LockImageBytes(RdpBuffer&) override { return false; }
    void UnlockImageBytes() override {}

private:
    DisposalCounters& m_c;
};

}  // namespace GraphicsTest
