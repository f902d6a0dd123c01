#pragma once
// RdpSoundSample: one received wave block and the timing its confirmation needs.
//
// Threads: made on "rdpsnd_loop"; a platform's copy moves to the thread that confirms it.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

class RdpSoundSample {
public:
    // Borrows data; start time 0.
    RdpSoundSample(unsigned short timestamp, unsigned short formatIndex, unsigned char blockIndex, RdpReader* data,
                   unsigned size);
    virtual ~RdpSoundSample();
    RdpSoundSample(const RdpSoundSample&) = delete;
    RdpSoundSample& operator=(const RdpSoundSample&) = delete;

    unsigned short GetTimestamp() const { return m_timestamp; }
    unsigned short GetFormatIndex() const { return m_formatIndex; }
    unsigned char GetBlockIndex() const { return m_blockIndex; }
    unsigned GetDataSize() const { return m_size; }
    RdpReader* GetData() const { return m_data; }
    uint64_t GetStartProcessingTime() const { return m_startMs; }

    void InitStartProcessingTime();
    // The server's timestamp advanced by the milliseconds since the start stamp, modulo 65536.
    unsigned short GetEndProcessingTime() const;
    // Heap copies the caller deletes: without data (size 0), or owning a copy of the data.
    RdpSoundSample* CopyWithoutAudioData() const;
    RdpSoundSample* CopyWithAudioData() const;

    // For tests and platforms that keep their own clock.
    void setStartProcessingTime(uint64_t ms) { m_startMs = ms; }
    unsigned short GetEndProcessingTime(uint64_t nowMs) const;

private:
    unsigned short m_timestamp;
    unsigned short m_formatIndex;
    unsigned char m_blockIndex;
    bool m_ownsData = false;
    unsigned m_size;
    RdpReader* m_data;
    unsigned char* m_ownedBytes = nullptr;
    uint64_t m_startMs = 0;
};

}  // namespace RDP
