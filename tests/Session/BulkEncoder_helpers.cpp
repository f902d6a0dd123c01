#include "Session/BulkEncoder_helpers.h"

#include <cstdio>

#include "Session/Bulk/Rdp60BulkTables.h"

#ifdef QEL_HAVE_ZLIB
#include <zlib.h>
#endif

namespace BulkTest {

using RDP::Rdp60BulkTables;

MppcWriter& MppcWriter::bits(uint32_t value, unsigned count) {
    for (unsigned i = count; i-- > 0;) {
        if (m_bits % 8 == 0) m_out.push_back(0);
        if ((value >> i) & 1) m_out.back() |= static_cast<uint8_t>(0x80 >> (m_bits % 8));
        ++m_bits;
    }
    return *this;
}

MppcWriter& MppcWriter::literal(uint8_t byte) {
    return byte < 0x80 ? bits(byte, 8) : bits(0x100 | (byte & 0x7F), 9);
}

MppcWriter& MppcWriter::literals(const std::string& text) {
    for (char c : text) literal(static_cast<uint8_t>(c));
    return *this;
}

MppcWriter& MppcWriter::offsetOnly(uint32_t offset) {
    if (m_window64K) {
        if (offset < 64) return bits(0x1F, 5).bits(offset, 6);
        if (offset < 320) return bits(0x1E, 5).bits(offset - 64, 8);
        if (offset < 2368) return bits(0xE, 4).bits(offset - 320, 11);
        return bits(0x6, 3).bits(offset - 2368, 16);
    }
    if (offset < 64) return bits(0xF, 4).bits(offset, 6);
    if (offset < 320) return bits(0xE, 4).bits(offset - 64, 8);
    return bits(0x6, 3).bits(offset - 320, 13);
}

MppcWriter& MppcWriter::lengthOnly(uint32_t length) {
    if (length == 3) return bits(0, 1);
    unsigned k = 1;
    while ((1u << (k + 2)) <= length) ++k;  // 2^(k+1) <= length < 2^(k+2)
    bits((1u << (k + 1)) - 2, k + 1);       // k ones and a zero
    return bits(length - (1u << (k + 1)), k + 1);
}

MppcWriter& MppcWriter::copy(uint32_t offset, uint32_t length) { return offsetOnly(offset).lengthOnly(length); }

Rdp60Writer& Rdp60Writer::bits(uint32_t value, unsigned count) {
    for (unsigned i = 0; i < count; ++i) {
        if (m_bits % 8 == 0) m_out.push_back(0);
        if ((value >> i) & 1) m_out.back() |= static_cast<uint8_t>(1u << (m_bits % 8));
        ++m_bits;
    }
    return *this;
}

Rdp60Writer& Rdp60Writer::lecSymbol(unsigned symbol) {
    return bits(Rdp60BulkTables::HuffCodeLEC[symbol], Rdp60BulkTables::HuffLengthLEC[symbol]);
}

Rdp60Writer& Rdp60Writer::lomCode(unsigned code) {
    return bits(Rdp60BulkTables::HuffCodeLOM[code], Rdp60BulkTables::HuffLengthLOM[code]);
}

Rdp60Writer& Rdp60Writer::literal(uint8_t byte) { return lecSymbol(byte); }

Rdp60Writer& Rdp60Writer::literals(const std::string& text) {
    for (char c : text) literal(static_cast<uint8_t>(c));
    return *this;
}

Rdp60Writer& Rdp60Writer::end() { return lecSymbol(Rdp60BulkTables::kEndOfStream); }

Rdp60Writer& Rdp60Writer::length(uint32_t length) {
    // Rows 0-27 cover 2-769 in order; longer lengths take row 28 (2 + 14 bits).
    unsigned row = 28;
    for (unsigned i = 0; i < 28; ++i)
        if (Rdp60BulkTables::LoMBaseLUT[i] <= length) row = i;
    if (length > 769) row = 28;
    lomCode(row);
    return bits(length - Rdp60BulkTables::LoMBaseLUT[row], Rdp60BulkTables::LoMBitsLUT[row]);
}

Rdp60Writer& Rdp60Writer::copy(uint32_t offset, uint32_t len) {
    unsigned index = 0;
    for (unsigned i = 0; i < 32; ++i)
        if (Rdp60BulkTables::CopyOffsetBaseLUT[i] <= offset + 1) index = i;
    lecSymbol(Rdp60BulkTables::kFirstCopyOffset + index);
    bits(offset + 1 - Rdp60BulkTables::CopyOffsetBaseLUT[index], Rdp60BulkTables::CopyOffsetBitsLUT[index]);
    return length(len);
}

Rdp60Writer& Rdp60Writer::cached(unsigned index, uint32_t len) {
    lecSymbol(Rdp60BulkTables::kFirstCachedOffset + index);
    return length(len);
}

Bytes ReadFile(const std::string& path) {
    Bytes out;
    FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) out.insert(out.end(), chunk, chunk + n);
    std::fclose(f);
    return out;
}

bool HaveZlib() {
#ifdef QEL_HAVE_ZLIB
    return true;
#else
    return false;
#endif
}

Bytes ReadGzipFile(const std::string& path) {
    Bytes out;
#ifdef QEL_HAVE_ZLIB
    gzFile f = gzopen(path.c_str(), "rb");
    if (!f) return out;
    unsigned char chunk[65536];
    int n;
    while ((n = gzread(f, chunk, sizeof chunk)) > 0) out.insert(out.end(), chunk, chunk + n);
    gzclose(f);
#else
    (void)path;
#endif
    return out;
}

std::vector<StreamRecord> ReadStream(const std::string& path) {
    std::vector<StreamRecord> records;
    const Bytes file = ReadFile(path);
    size_t at = 0;
    auto u32 = [&](size_t o) {
        return static_cast<uint32_t>(file[o] | (file[o + 1] << 8) | (file[o + 2] << 16)) |
               (static_cast<uint32_t>(file[o + 3]) << 24);
    };
    while (at + 12 <= file.size()) {
        const uint32_t payload = u32(at);
        if (payload > file.size() - at - 12) return {};
        StreamRecord r;
        r.decompressedLength = u32(at + 4);
        r.flags = file[at + 8];
        r.payload.assign(file.begin() + static_cast<long>(at + 12), file.begin() + static_cast<long>(at + 12 + payload));
        records.push_back(std::move(r));
        at += 12 + payload;
    }
    if (at != file.size()) return {};
    return records;
}

}  // namespace BulkTest
