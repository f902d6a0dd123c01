#pragma once
// CRowBands: a bitmap decoded a band of rows at a time, for a caller that draws it without holding
// all of its pixels. The decoder asks for its rows one by one, bottom row first (classic, planar,
// NSCodec and uncompressed bitmaps all arrive so), and each full band goes to a sink before its rows
// are written again. So drawing a bitmap as large as the desktop needs a few rows of memory, not the
// desktop's worth.
//
// The buffer holds one row beyond the band: interleaved RLE reads the previous scanline (the row
// below) at row + width, so with keepRowBelow a full band's top row is copied there before the next
// band starts.
//
// Threads: one decode at a time, on the thread that owns the buffer ("gfx_loop").
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace RDP {
namespace Codecs {

class IRowBandSink {
public:
    // `count` finished rows of the bitmap, the top one being row `top`, packed width pixels a row.
    virtual void DrawRows(uint32_t top, uint32_t count, const uint32_t* pixels) = 0;

protected:
    ~IRowBandSink() = default;
};

class CRowBands {
public:
    // The pixels a buffer needs for bands of bandRows rows of width pixels.
    static size_t BufferPixels(uint32_t bandRows, uint32_t width) { return (size_t{bandRows} + 1) * width; }

    // buffer: BufferPixels(bandRows, width) pixels, 4-byte aligned; bandRows at least 1.
    CRowBands(uint32_t* buffer, uint32_t bandRows, uint32_t width, uint32_t height, IRowBandSink& sink,
              bool keepRowBelow)
        : m_buffer(buffer), m_bandRows(bandRows), m_width(width), m_height(height), m_sink(sink),
          m_keepRowBelow(keepRowBelow) {}
    CRowBands(const CRowBands&) = delete;
    CRowBands& operator=(const CRowBands&) = delete;

    uint32_t width() const { return m_width; }
    uint32_t height() const { return m_height; }
    // The next row in decode order, the bitmap's bottom row first; a full band goes to the sink
    // before its rows are handed out again. Called at most height times.
    uint32_t* Next() {
        if (m_inBand == m_bandRows) {
            Flush(m_keepRowBelow);
            m_inBand = 0;
        }
        ++m_done;
        ++m_inBand;
        return m_buffer + size_t{m_bandRows - m_inBand} * m_width;
    }
    // The rows decoded since the last full band go to the sink (after a decode that succeeded).
    void Finish() {
        if (m_inBand) Flush(false);
        m_inBand = 0;
    }
    uint32_t rowsDone() const { return m_done; }

private:
    void Flush(bool keepTop) {
        uint32_t* first = m_buffer + size_t{m_bandRows - m_inBand} * m_width;
        if (keepTop) std::memcpy(m_buffer + size_t{m_bandRows} * m_width, m_buffer, size_t{m_width} * 4);
        m_sink.DrawRows(m_height - m_done, m_inBand, first);
    }

    uint32_t* const m_buffer;
    const uint32_t m_bandRows;
    const uint32_t m_width;
    const uint32_t m_height;
    IRowBandSink& m_sink;
    const bool m_keepRowBelow;
    uint32_t m_inBand = 0;  // rows handed out in the current band
    uint32_t m_done = 0;    // rows handed out in all
};

}  // namespace Codecs
}  // namespace RDP
