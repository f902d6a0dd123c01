/*
 * Turns each decoded order into one text line and appends it to `calls`, so the order of lines is
 * the order in which the decoder called the handler. Small formatters build the pieces, and the
 * single and Multi forms of an order share them, so a changed piece changes the expected lines of
 * both. Cache calls also return a result preset by the test, which lets it play a handler that
 * accepts or refuses. Image calls keep a full copy of the bytes, because the text shortens long
 * data.
 */
#include "Graphics/RecordingOrderHandler.h"

#include <cstdarg>
#include <cstdio>

using namespace RDP;

namespace RDPTest {

namespace {

// The attribute makes the compiler check arguments against the format string. It sits on a
// separate declaration because GCC does not accept it on a definition.
std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...) {
    // vsnprintf cuts the result at 511 characters plus the terminator, so text that can grow
    // longer has to be joined from several calls, as Deltas does.
    char text[512];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    return text;
}

// Null bounds mean the order came without a clipping rectangle and print as "-", which keeps the
// field count of a line constant.
std::string Bounds(const tagTS_BOUNDSRECT* b) {
    return b ? Format("b=(%d,%d,%d,%d)", b->left, b->top, b->right, b->bottom) : "-";
}

std::string Color(const tagTS_COLOR& c) { return Format("%02x%02x%02x", c.red, c.green, c.blue); }

// The extra bytes are printed whatever the style is, so stale or missing pattern bytes show up in
// a comparison.
std::string Brush(const tagTS_BRUSH& b) {
    std::string extra;
    for (uint8_t x : b.BrushExtra) extra += Format("%02x", x);
    return Format("brush=(%d,%d,0x%02x,0x%02x,%s)", b.BrushOrgX, b.BrushOrgY, b.BrushStyle, b.BrushHatch,
                  extra.c_str());
}

// The Multi order records are passed here directly as their rectangle list. nDeltaEntries must not
// exceed the size of rects, as it is the only bound on the loop. Entries print as edges, not as
// width and height like Rect, and an empty list gives "[]".
std::string Deltas(const tagDELTA_RECT_LIST& list) {
    std::string s = "[";
    for (unsigned i = 0; i < list.nDeltaEntries; ++i) {
        const tagTS_RECT& r = list.rects[i];
        s += Format("%s(%d,%d,%d,%d)", i ? "," : "", r.left, r.top, r.right, r.bottom);
    }
    return s + "]";
}

// A template because the order records share these field names. A record at (10,20), 30 wide and
// 40 high, gives "(10,20,30,40)".
template <class Record>
std::string Rect(const Record& o) {
    return Format("(%d,%d,%d,%d)", o.nLeftRect, o.nTopRect, o.nWidth, o.nHeight);
}

std::string PatBltFields(const tagPATBLT_ORDER_STATE& o) {
    // The strings made by Color live until the end of the full expression, so their c_str pointers
    // stay valid while Format runs. The trailing space separates the colours from the brush.
    return Rect(o) + Format(" rop=0x%02x back=%s fore=%s ", o.bRop, Color(o.BackColor).c_str(),
                            Color(o.ForeColor).c_str()) +
           Brush(o.brush);
}

std::string ScrBltFields(const tagSCRBLT_ORDER_STATE& o) {
    return Rect(o) + Format(" rop=0x%02x src=(%d,%d)", o.bRop, o.nXSrc, o.nYSrc);
}

// Also serves Mem3Blt, whose record is accepted as a MemBlt record. The raster operation and
// source origin follow the destination rectangle.
std::string MemBltFields(const tagMEMBLT_ORDER_STATE& o) {
    return Format("cache=%u color=%u index=%u ", o.cacheId, o.colorIndex, o.cacheIndex) + Rect(o) +
           Format(" rop=0x%02x src=(%d,%d)", o.bRop, o.nXSrc, o.nYSrc);
}

// The source area prints as edges. The destination rectangles of the Multi form are added by its
// caller.
std::string NineGridFields(const tagDRAWNINEGRID_ORDER_STATE& o) {
    return Format("src=(%d,%d,%d,%d) bitmap=%u", o.srcLeft, o.srcTop, o.srcRight, o.srcBottom, o.bitmapId);
}

}  // namespace

void RecordingOrderHandler::DstBlt(const tagTS_BOUNDSRECT* b, const tagDSTBLT_ORDER_STATE& o) {
    calls.push_back("DstBlt " + Bounds(b) + " " + Rect(o) + Format(" rop=0x%02x", o.bRop));
}

// The base rectangle and the delta list are both recorded, so a test can tell a wrong list from a
// wrong enclosing rectangle.
void RecordingOrderHandler::MultiDstBlt(const tagTS_BOUNDSRECT* b, const tagMULTI_DSTBLT_ORDER_STATE& o) {
    calls.push_back("MultiDstBlt " + Bounds(b) + " " + Rect(o) + Format(" rop=0x%02x ", o.bRop) + Deltas(o));
}

void RecordingOrderHandler::PatBlt(const tagTS_BOUNDSRECT* b, const tagPATBLT_ORDER_STATE& o) {
    calls.push_back("PatBlt " + Bounds(b) + " " + PatBltFields(o));
}

void RecordingOrderHandler::MultiPatBlt(const tagTS_BOUNDSRECT* b, const tagMULTI_PATBLT_ORDER_STATE& o) {
    calls.push_back("MultiPatBlt " + Bounds(b) + " " + PatBltFields(o) + " " + Deltas(o));
}

void RecordingOrderHandler::ScrBlt(const tagTS_BOUNDSRECT* b, const tagSCRBLT_ORDER_STATE& o) {
    calls.push_back("ScrBlt " + Bounds(b) + " " + ScrBltFields(o));
}

void RecordingOrderHandler::MultiScrBlt(const tagTS_BOUNDSRECT* b, const tagMULTI_SCRBLT_ORDER_STATE& o) {
    calls.push_back("MultiScrBlt " + Bounds(b) + " " + ScrBltFields(o) + " " + Deltas(o));
}

void RecordingOrderHandler::OpaqueRect(const tagTS_BOUNDSRECT* b, const tagOPAQUERECT_ORDER_STATE& o) {
    calls.push_back("OpaqueRect " + Bounds(b) + " " + Rect(o) + " color=" + Color(o.color));
}

void RecordingOrderHandler::MultiOpaqueRect(const tagTS_BOUNDSRECT* b, const tagMULTI_OPAQUERECT_ORDER_STATE& o) {
    calls.push_back("MultiOpaqueRect " + Bounds(b) + " " + Rect(o) + " color=" + Color(o.color) + " " + Deltas(o));
}

void RecordingOrderHandler::NineGrid(const tagTS_BOUNDSRECT* b, const tagDRAWNINEGRID_ORDER_STATE& o) {
    calls.push_back("NineGrid " + Bounds(b) + " " + NineGridFields(o));
}

void RecordingOrderHandler::MultiNineGrid(const tagTS_BOUNDSRECT* b, const tagMULTI_DRAWNINEGRID_ORDER_STATE& o) {
    calls.push_back("MultiNineGrid " + Bounds(b) + " " + NineGridFields(o) + " " + Deltas(o));
}

void RecordingOrderHandler::LineTo(const tagTS_BOUNDSRECT* b, const tagLINETO_ORDER_STATE& o) {
    calls.push_back("LineTo " + Bounds(b) +
                    Format(" mode=%u (%d,%d)-(%d,%d) back=%s rop2=0x%02x style=%u width=%u pen=%s", o.BackMode,
                           o.nXStart, o.nYStart, o.nXEnd, o.nYEnd, Color(o.BackColor).c_str(), o.bRop2, o.PenStyle,
                           o.PenWidth, Color(o.PenColor).c_str()));
}

// The rectangle is given by its edges here, so Rect, which needs a width and a height, does not
// fit.
void RecordingOrderHandler::SaveBitmap(const tagTS_BOUNDSRECT* b, const tagSAVEBITMAP_ORDER_STATE& o) {
    calls.push_back("SaveBitmap " + Bounds(b) +
                    Format(" pos=%u (%d,%d,%d,%d) op=%u", o.SavedBitmapPosition, o.nLeftRect, o.nTopRect,
                           o.nRightRect, o.nBottomRect, o.Operation));
}

void RecordingOrderHandler::MemBlt(const tagTS_BOUNDSRECT* b, const tagMEMBLT_ORDER_STATE& o) {
    calls.push_back("MemBlt " + Bounds(b) + " " + MemBltFields(o));
}

void RecordingOrderHandler::Mem3Blt(const tagTS_BOUNDSRECT* b, const tagMEM3BLT_ORDER_STATE& o) {
    calls.push_back("Mem3Blt " + Bounds(b) + " " + MemBltFields(o) +
                    Format(" back=%s fore=%s ", Color(o.BackColor).c_str(), Color(o.ForeColor).c_str()) +
                    Brush(o.brush));
}

// The colours, rectangles, origin and glyph bytes that FastIndex and GlyphIndex share.
template <class Text>
static std::string TextFields(const Text& o) {
    // cbData alone says how many bytes of data count; anything after them in the record is left
    // out of the line.
    std::string data;
    for (unsigned i = 0; i < o.cbData; ++i) data += Format("%02x", o.data[i]);
    return Format("back=%s fore=%s bk=(%d,%d,%d,%d) op=(%d,%d,%d,%d) at=(%d,%d) data=%s", Color(o.BackColor).c_str(),
                  Color(o.ForeColor).c_str(), o.BkLeft, o.BkTop, o.BkRight, o.BkBottom, o.OpLeft, o.OpTop, o.OpRight,
                  o.OpBottom, o.x, o.y, data.c_str());
}

void RecordingOrderHandler::FastIndex(const tagTS_BOUNDSRECT* b, const tagFASTINDEX_ORDER_STATE& o) {
    calls.push_back("FastIndex " + Bounds(b) + Format(" cache=%u accel=%u inc=%u ", o.cacheId, o.flAccel, o.ulCharInc) +
                    TextFields(o));
}

// Differs from FastIndex by the opr field, which the shared text formatter does not cover.
void RecordingOrderHandler::GlyphIndex(const tagTS_BOUNDSRECT* b, const tagGLYPHINDEX_ORDER_STATE& o) {
    calls.push_back("GlyphIndex " + Bounds(b) +
                    Format(" cache=%u accel=%u inc=%u opr=%u ", o.cacheId, o.flAccel, o.ulCharInc, o.fOpRedundant) +
                    TextFields(o));
}


// Reads through the pointer without moving the reader. Up to 16 bytes print in full. Seventeen
// bytes 00 to 10 give "00010203..0d0e0f10(17)", so two long ranges that differ only in the middle
// look the same. The early return also keeps n - 4 from wrapping below zero.
std::string RecordingOrderHandler::Bytes(const RdpReader& range) {
    const size_t n = range.remaining();
    std::string s;
    if (n <= 16) {
        for (size_t i = 0; i < n; ++i) s += Format("%02x", range.p[i]);
        return s;
    }
    for (size_t i = 0; i < 4; ++i) s += Format("%02x", range.p[i]);
    s += "..";
    for (size_t i = n - 4; i < n; ++i) s += Format("%02x", range.p[i]);
    return s + Format("(%zu)", n);
}

namespace {

// The declared dataLength is printed apart from the bytes, whose own count comes from the reader,
// so a mismatch between the two is visible. "compressed" shows the whole flags value.
std::string ImageFields(const CRdpImage& image) {
    return Format("%ux%u bpp=%u codec=0x%x compressed=%u len=%u data=", image.width, image.height, image.bpp,
                  image.codecId, image.flags, image.dataLength) +
           RecordingOrderHandler::Bytes(image.data);
}

}  // namespace

OrderResult::xcode_enum RecordingOrderHandler::CacheImage(const CRdpImage& image, uint16_t cacheId,
                                                          uint16_t cacheIndex, uint32_t flags, uint64_t key) {
    calls.push_back(Format("CacheImage cache=%u index=%u flags=0x%x key=0x%llx ", cacheId, cacheIndex, flags,
                           static_cast<unsigned long long>(key)) +
                    ImageFields(image));
    // Copies the bytes, so the test can still examine them once the decoder's input buffer is
    // gone. Each image replaces the one before.
    lastImage.assign(image.data.p, image.data.p + image.data.remaining());
    return answer;
}

OrderResult::xcode_enum RecordingOrderHandler::CacheColorTable(const tagCACHE_COLOR_TABLE_ORDER& o) {
    std::string line = Format("CacheColorTable index=%u colors=%u", o.cacheIndex, o.numberColors);
    // An empty table has no first or last entry, and numberColors - 1 would index outside it. With
    // one colour, first and last are the same entry.
    if (o.numberColors) {
        const CRdpColorQuad& first = o.colorTable[0];
        const CRdpColorQuad& last = o.colorTable[o.numberColors - 1];
        line += Format(" first=%02x%02x%02x%02x last=%02x%02x%02x%02x", first.blue, first.green, first.red,
                       first.pad, last.blue, last.green, last.red, last.pad);
    }
    calls.push_back(line);
    return answer;
}

// Glyphs are separated by ", ", with no separator before the first. The returned glyphAnswer is
// separate from `answer`, so a test can refuse glyphs while bitmaps are accepted.
OrderResult::xcode_enum RecordingOrderHandler::CacheGlyph(const tagCACHE_GLYPH_ORDER& o) {
    std::string line = Format("CacheGlyph rev=%u cache=%u glyphs=%u [", o.revision, o.cacheId, o.cGlyphs);
    for (unsigned i = 0; i < o.cGlyphs; ++i) {
        const tagCACHE_GLYPH_DATA& g = o.glyphData[i];
        line += Format("%s%u:(%d,%d) %ux%u ", i ? ", " : "", g.cacheIndex, g.x, g.y, g.cx, g.cy) + Bytes(g.aj);
    }
    calls.push_back(line + "] unicode=" + Bytes(o.unicodeCharacters));
    return glyphAnswer;
}

OrderResult::xcode_enum RecordingOrderHandler::CacheBrush(const tagCACHE_BRUSH_ORDER& o) {
    calls.push_back(Format("CacheBrush entry=%u format=%u %ux%u style=0x%02x bytes=%u data=", o.cacheEntry,
                           o.iBitmapFormat, o.cx, o.cy, o.style, o.iBytes) +
                    Bytes(o.brushData));
    return glyphAnswer;
}

void RecordingOrderHandler::SwitchSurface(uint16_t bitmapId) { calls.push_back(Format("SwitchSurface %u", bitmapId)); }

// The delete list stays as raw bytes after its count, so the line shows the indices in wire order
// rather than as numbers.
void RecordingOrderHandler::CreateOffscreenBitmap(const tagCREATE_OFFSCR_BITMAP_ORDER& o) {
    calls.push_back(Format("CreateOffscreenBitmap id=%u %ux%u delete=%u:", o.offscreenBitmapId, o.cx, o.cy,
                           o.cIndices) +
                    Bytes(o.indices));
}

OrderResult::xcode_enum RecordingOrderHandler::CacheNineGrid(const CRdpImage& image, const CCreateNineGridOrder& o) {
    calls.push_back(Format("CacheNineGrid id=%u %ux%u flags=0x%x margins=(%u,%u,%u,%u) transparent=0x%x ", o.bitmapId,
                           o.cx, o.cy, o.flFlags, o.ulLeftWidth, o.ulRightWidth, o.ulTopHeight, o.ulBottomHeight,
                           o.crTransparent) +
                    ImageFields(image));
    // Shares lastImage with CacheImage, so a test must read it before the next image order of
    // either kind.
    lastImage.assign(image.data.p, image.data.p + image.data.remaining());
    return answer;
}

void RecordingOrderHandler::FrameMarker(uint32_t action) { calls.push_back(Format("FrameMarker %u", action)); }

}  // namespace RDPTest
