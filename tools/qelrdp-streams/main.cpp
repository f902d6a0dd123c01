// qelrdp-streams: turns a recording of the driver (--record) into the codec stream files the
// benchmarks read: the bitmap data of the RemoteFX surface-bits commands, the 32-bit classic
// (planar) bitmaps of the fast-path bitmap updates and of the cache bitmap orders (placed where a
// MemBlt draws them whole), and the bulk-compressed payloads of the fast-path updates, as the
// session received them. The stream is taken apart by the engine's
// own readers (framing, fast-path updates, bulk decompression, bitmap and surface-bits records, the
// order decoder); TPKT (slow-path) PDUs are counted and skipped.
//   qelrdp-streams RECORDING [--list] [--largest] [--rfx OUT.bin] [--tiles OUT] [--bulk OUT.bin]
// --list prints one line per update. --largest keeps only the update with the most codec bytes (the
// servers draw the whole desktop in one, then only what changes). --rfx writes the RemoteFX messages
// one after the other (they must be drawn at 0,0); --tiles writes the classic bitmaps as OUT.bin
// with OUT.tiles.csv (index,x,y,width,height,offset,length), in the order they came. --bulk writes
// every compressed payload, in order, as the bulk stream records of bench/streams ([u32 LE payload
// length][u32 LE decompressed length][u8 flags][3 zero bytes][payload]); an update sent uncompressed
// must not flush or move the history, or the records would not decode alone.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Graphics/CRdpOrderDecoder.h"
#include "Graphics/IRdpOrderHandler.h"
#include "Graphics/UpdateRecords.h"
#include "Session/Bulk/CRdpBulkDataDecompressor.h"
#include "Session/RdpFraming.h"
#include "Session/SharePdus.h"
#include "common/StreamRecord.h"

using namespace QelTools;

namespace {

using Bytes = std::vector<uint8_t>;

// Fast-path update codes and surface command types this tool looks into.
const uint8_t kUpdateOrders = 0, kUpdateBitmap = 1, kUpdateSurfaceCommands = 4;
const uint16_t kSetSurfaceBits = 0x0001, kStreamSurfaceBits = 0x0006, kFrameMarker = 0x0004;

// One classic bitmap with its place on the desktop. The data is kept compressed, just as it was
// received.
struct Tile {
    int x, y;
    unsigned width, height;
    Bytes data;
};

// The codec data of one update, or of all of them.
struct Streams {
    // RemoteFX messages back to back, with no lengths or positions between them.
    Bytes rfx;
    unsigned messages = 0;
    std::vector<Tile> tiles;
    // Running sum of the data sizes in tiles. AddTile and Append keep it in step, so whoever adds
    // a tile another way must add to it too.
    size_t tileBytes = 0;

    // Codec bytes only, which is the measure --largest compares updates by.
    size_t size() const { return rfx.size() + tileBytes; }
    // Keeps the order of arrival. The tiles' data is moved out, but the counters of other keep
    // their values, so the caller must reset it before using it again.
    void Append(Streams&& other) {
        rfx.insert(rfx.end(), other.rfx.begin(), other.rfx.end());
        messages += other.messages;
        for (Tile& t : other.tiles) tiles.push_back(std::move(t));
        tileBytes += other.tileBytes;
    }
};

// State shared by all the readers below: they add what they find to update, and main moves that
// into the kept streams once the update is complete. Setting failed ends main's loops.
struct Extraction {
    bool list = false;
    bool failed = false;
    Streams update;  // the update being read
    unsigned updates = 0, slowPath = 0;
};

// Only the first failure is printed, as later ones may just follow from it. It returns nothing, so
// the void readers can leave with "return Fail(...)".
void Fail(Extraction& e, const std::string& why) {
    if (!e.failed) std::cerr << "qelrdp-streams: " << why << "\n";
    e.failed = true;
}

// Copies the bytes, since the source may be the buffer for fragmented updates, which is cleared
// when the next one starts.
void AddTile(Streams& s, int x, int y, unsigned width, unsigned height, const uint8_t* data, size_t length) {
    s.tiles.push_back(Tile{x, y, width, height, Bytes(data, data + length)});
    s.tileBytes += length;
}

// Cache bitmap orders keep their 32-bit compressed bitmaps until a MemBlt draws one whole at its
// top-left corner, once: that is where the tile goes. Everything else the orders do is let be.
class TileOrders : public RDP::IRdpOrderHandler {
public:
    explicit TileOrders(Extraction& e) : e_(e) {}

    RDP::OrderResult::xcode_enum CacheImage(const RDP::CRdpImage& image, uint16_t cacheId, uint16_t cacheIndex,
                                            uint32_t, uint64_t) override {
        if (e_.list)
            std::printf("  cache bitmap %u:%u %ux%u bpp %u %u bytes\n", cacheId, cacheIndex, image.width, image.height,
                        image.bpp, image.dataLength);
        Cached& c = cache_[{cacheId, cacheIndex}];
        // The whole entry is replaced before the new data is looked at. If a slot is reused for a
        // raw or 16-bit bitmap, its data stays empty and the earlier bitmap's bytes cannot be
        // placed by mistake.
        c = Cached{image.width, image.height, {}};
        if (image.bpp == 32 && (image.flags & RDP::CRdpImage::kCompressed))
            c.data.assign(image.data.p, image.data.p + image.dataLength);
        return RDP::OrderResult::Ok;
    }
    void MemBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMEMBLT_ORDER_STATE& o) override {
        auto it = cache_.find({o.cacheId, o.cacheIndex});
        // An unknown slot, a bitmap of another kind and one already placed all end here quietly;
        // none of them is a failure.
        if (it == cache_.end() || it->second.data.empty()) return;
        Cached& c = it->second;
        // A partial draw is passed over but leaves the data in the cache: a 64x64 bitmap first
        // drawn as 64x40 is still placed by a later full 64x64 draw from 0,0.
        if (o.nXSrc || o.nYSrc || o.nWidth != c.width || o.nHeight != c.height) return;
        AddTile(e_.update, o.nLeftRect, o.nTopRect, c.width, c.height, c.data.data(), c.data.size());
        // Emptying the data is what makes each cached bitmap count once, however often it is
        // drawn. The slot can be filled again by a new cache order.
        c.data.clear();
    }
    // The drawing orders from here on yield no stream data, but the decoder still has to read them
    // to get to the cache and MemBlt orders that follow.
    void Mem3Blt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMEM3BLT_ORDER_STATE&) override {}
    void DstBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagDSTBLT_ORDER_STATE&) override {}
    void PatBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagPATBLT_ORDER_STATE&) override {}
    void ScrBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagSCRBLT_ORDER_STATE&) override {}
    void NineGrid(const RDP::tagTS_BOUNDSRECT*, const RDP::tagDRAWNINEGRID_ORDER_STATE&) override {}
    void MultiNineGrid(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMULTI_DRAWNINEGRID_ORDER_STATE&) override {}
    void LineTo(const RDP::tagTS_BOUNDSRECT*, const RDP::tagLINETO_ORDER_STATE&) override {}
    void OpaqueRect(const RDP::tagTS_BOUNDSRECT*, const RDP::tagOPAQUERECT_ORDER_STATE&) override {}
    void SaveBitmap(const RDP::tagTS_BOUNDSRECT*, const RDP::tagSAVEBITMAP_ORDER_STATE&) override {}
    void MultiDstBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMULTI_DSTBLT_ORDER_STATE&) override {}
    void MultiPatBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMULTI_PATBLT_ORDER_STATE&) override {}
    void MultiScrBlt(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMULTI_SCRBLT_ORDER_STATE&) override {}
    void MultiOpaqueRect(const RDP::tagTS_BOUNDSRECT*, const RDP::tagMULTI_OPAQUERECT_ORDER_STATE&) override {}
    void FastIndex(const RDP::tagTS_BOUNDSRECT*, const RDP::tagFASTINDEX_ORDER_STATE&) override {}
    void GlyphIndex(const RDP::tagTS_BOUNDSRECT*, const RDP::tagGLYPHINDEX_ORDER_STATE&) override {}
    RDP::OrderResult::xcode_enum CacheColorTable(const RDP::tagCACHE_COLOR_TABLE_ORDER&) override {
        return RDP::OrderResult::Ok;
    }
    RDP::OrderResult::xcode_enum CacheGlyph(const RDP::tagCACHE_GLYPH_ORDER&) override { return RDP::OrderResult::Ok; }
    RDP::OrderResult::xcode_enum CacheBrush(const RDP::tagCACHE_BRUSH_ORDER&) override { return RDP::OrderResult::Ok; }
    RDP::OrderResult::xcode_enum CacheNineGrid(const RDP::CRdpImage&, const RDP::CCreateNineGridOrder&) override {
        return RDP::OrderResult::Ok;
    }
    void FrameMarker(uint32_t) override {}

private:
    struct Cached {
        uint16_t width = 0, height = 0;
        // Empty means there is nothing to place: the bitmap was not 32-bit compressed, or it has
        // been placed already.
        Bytes data;
    };
    Extraction& e_;
    // Keyed by cache id and index, and kept for the whole recording, because a bitmap may be
    // cached in one update and drawn in a later one. Its bytes then count for the update that
    // draws it, which matters for --largest.
    std::map<std::pair<uint16_t, uint16_t>, Cached> cache_;
};

// The decoder must be the same one for the whole recording: RDP drawing orders may send only the
// fields that changed since earlier orders.
void Orders(RdpReader data, Extraction& e, RDP::CRdpOrderDecoder& decoder) {
    if (!data.need(2)) return Fail(e, "short orders update");
    const uint16_t count = data.in_uint16_le();
    if (decoder.ProcessUpdateOrders(count, data, static_cast<unsigned>(data.remaining())) != RDP::OrderResult::Ok)
        Fail(e, "orders that do not decode");
}

void Bitmaps(RdpReader data, Extraction& e) {
    if (!data.need(4)) return Fail(e, "short bitmap update");
    data.in_skip(2);  // updateType, repeated in the fast-path form
    const uint16_t count = data.in_uint16_le();
    // The count comes from the recording, so each record is checked as it is read, and the first
    // malformed one stops the update.
    for (unsigned i = 0; i < count; ++i) {
        RDP::tagTS_BITMAP_DATA bitmap;
        if (!RDP::UpdateRecords::ReadBitmapData(data, true, bitmap)) return Fail(e, "malformed bitmap data");
        const RDP::CRdpImage& image = bitmap.image;
        const bool compressed = image.flags & RDP::CRdpImage::kCompressed;
        // The header is the first data byte; an empty bitmap prints 0 instead of reading past its
        // data.
        if (e.list)
            std::printf("  bitmap %d,%d %ux%u bpp %u %s %u bytes header 0x%02x\n", bitmap.destination.x,
                        bitmap.destination.y, image.width, image.height, image.bpp, compressed ? "compressed" : "raw",
                        image.dataLength, image.dataLength ? image.data.p[0] : 0);
        // Raw bitmaps and other colour depths are listed but not kept.
        if (image.bpp == 32 && compressed)
            AddTile(e.update, bitmap.destination.x, bitmap.destination.y, image.width, image.height, image.data.p,
                    image.dataLength);
    }
}

void SurfaceCommands(RdpReader data, Extraction& e) {
    // Commands follow one another without a count, so each reader has to consume exactly its own
    // command for the next type to be found.
    while (!data.empty()) {
        if (!data.need(2)) return Fail(e, "short surface command");
        const uint16_t type = data.in_uint16_le();
        if (type == kFrameMarker) {
            RDP::tagTS_FRAME_MARKER marker;
            if (!RDP::UpdateRecords::ReadFrameMarker(data, marker)) return Fail(e, "malformed frame marker");
            if (e.list) std::printf("  frame %s %u\n", marker.frameAction ? "end" : "begin", marker.frameId);
            continue;
        }
        // With no known layout there is no telling where an unknown command ends, so it cannot be
        // skipped and fails the run.
        if (type != kSetSurfaceBits && type != kStreamSurfaceBits) return Fail(e, "unknown surface command");
        RDP::tagTS_SURFCMD_SURF_BITS bits;
        if (!RDP::UpdateRecords::ReadSurfaceBits(data, bits)) return Fail(e, "malformed surface bits");
        const RDP::CRdpImage& image = bits.image;
        if (e.list)
            std::printf("  surface bits %d,%d %ux%u codec %u %u bytes\n", bits.destination.x, bits.destination.y,
                        image.width, image.height, image.codecId, image.dataLength);
        // The record has been read in full by now, so skipping another codec leaves the reader at
        // the next command.
        if (image.codecId != RDP::CRdpImage::kCodecRemoteFX) continue;
        // The output has no room for positions; a message drawn elsewhere would end up in the
        // wrong place without any sign of it.
        if (bits.destination.x || bits.destination.y) return Fail(e, "a RemoteFX message not drawn at 0,0");
        ++e.update.messages;
        e.update.rfx.insert(e.update.rfx.end(), image.data.p, image.data.p + image.dataLength);
    }
}

void Update(uint8_t code, RdpReader data, Extraction& e, RDP::CRdpOrderDecoder& orders) {
    // Counts whole updates, not fragments: one sent in three pieces adds 1. Codes that no reader
    // below handles are counted and listed too, but add no data.
    ++e.updates;
    if (e.list) std::printf("update %u, %zu bytes\n", code, data.remaining());
    if (code == kUpdateOrders) Orders(data, e, orders);
    if (code == kUpdateBitmap) Bitmaps(data, e);
    if (code == kUpdateSurfaceCommands) SurfaceCommands(data, e);
}

bool WriteFile(const std::string& path, const void* bytes, size_t length) {
    // If the file does not open, the write does nothing and the stream state tested at the end
    // reports the failure. A length of 0 makes an empty file.
    std::ofstream f(path, std::ios::binary);
    f.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(length));
    return static_cast<bool>(f);
}

bool WriteTiles(const std::string& base, const std::vector<Tile>& tiles) {
    Bytes data;
    std::string csv = "index,x,y,width,height,offset,length\n";
    for (size_t i = 0; i < tiles.size(); ++i) {
        const Tile& t = tiles[i];
        char line[96];
        // The offset is the size of the data gathered before this tile is added, so the line must
        // be built before the insert below. Tiles of 100, 40 and 60 bytes get offsets 0, 100 and
        // 140.
        std::snprintf(line, sizeof line, "%zu,%d,%d,%u,%u,%zu,%zu\n", i, t.x, t.y, t.width, t.height, data.size(),
                      t.data.size());
        csv += line;
        data.insert(data.end(), t.data.begin(), t.data.end());
    }
    return WriteFile(base + ".bin", data.data(), data.size()) && WriteFile(base + ".tiles.csv", csv.data(), csv.size());
}

}  // namespace

// Joins the recording into one byte stream, takes it apart PDU by PDU and update by update, and
// writes files only after the whole pass has succeeded.
int main(int argc, char** argv) {
    std::string recording, rfxPath, tilesPath, bulkPath;
    Extraction e;
    bool largest = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--list" || a == "--largest") {
            (a == "--list" ? e.list : largest) = true;
        } else if ((a == "--rfx" || a == "--tiles" || a == "--bulk") && i + 1 < argc) {
            (a == "--rfx" ? rfxPath : a == "--tiles" ? tilesPath : bulkPath) = argv[++i];
        } else if (recording.empty() && a[0] != '-') {
            recording = a;
        } else {
            // Also reached by an option whose value is missing at the end of the line, and by a
            // second recording name.
            std::cerr << "usage: qelrdp-streams RECORDING [--list] [--largest] [--rfx OUT.bin] [--tiles OUT] "
                         "[--bulk OUT.bin]\n";
            return 2;
        }
    }
    std::vector<StreamRecord> records;
    std::string error;
    if (recording.empty() || !ReadStreamRecords(recording, records, error)) {
        std::cerr << "qelrdp-streams: " << (recording.empty() ? "no recording given" : error) << "\n";
        return 2;
    }
    // The received data is joined first because a PDU need not start or end where a record does:
    // one record may hold several PDUs, or just part of one.
    Bytes stream;
    for (const StreamRecord& r : records)
        if (r.tag == StreamRecord::Data) stream.insert(stream.end(), r.bytes.begin(), r.bytes.end());

    // One decompressor serves the whole recording, as compressed updates refer back to history
    // left by earlier ones. Updates must therefore pass through it in order, with none left out.
    RDP::CRdpBulkDataDecompressor decompressor;
    TileOrders handler(e);
    RDP::CRdpOrderDecoder orders(handler);
    // The depth is fixed here rather than taken from the recording, since nothing in this loop
    // reads the session's settings.
    orders.setColorDepth(32);
    Streams kept;
    // Hands over what the readers gathered. With --largest only a strictly bigger update replaces
    // the kept one: sizes 500, 900, 900 keep the second. The reset is needed in both cases,
    // because moving leaves the message and byte counters as they were and they would be counted
    // again.
    auto finish = [&] {  // the update just read
        if (!largest)
            kept.Append(std::move(e.update));
        else if (e.update.size() > kept.size())
            kept = std::move(e.update);
        e.update = Streams();
    };
    Bytes whole;  // a fragmented update being put together
    // Filled whether or not --bulk is given, and from every update: --largest does not narrow it.
    Bytes bulk;   // the bulk stream records
    unsigned bulkPayloads = 0;
    uint64_t bulkOutput = 0;
    size_t at = 0;
    while (at < stream.size() && !e.failed) {
        const unsigned length = RDP::RdpFraming::FrameLength(&stream[at], static_cast<unsigned>(stream.size() - at));
        // Not a failure: what was read up to here is still written, and the program returns 0.
        if (length == RDP::RdpFraming::kNeedMore) break;  // the recording ends inside a PDU
        if (length == RDP::RdpFraming::kInvalid) {
            Fail(e, "no PDU at offset " + std::to_string(at));
            break;
        }
        RdpReader pdu(&stream[at], length);
        // Moved on before the PDU is looked at, so that skipping it cannot stall the loop; this is
        // why its first byte is then found at at - length.
        at += length;
        if (stream[at - length] == RDP::RdpFraming::kTpktVersion) {
            ++e.slowPath;
            continue;
        }
        uint8_t flags = 0;
        if (!RDP::RdpFraming::ReadFastPathHeader(pdu, length, flags) || (flags & RDP::RdpFraming::kFastPathEncrypted)) {
            Fail(e, "fast-path PDU that is malformed or encrypted");
            break;
        }
        // One fast-path PDU may carry several updates one after another.
        while (!pdu.empty() && !e.failed) {
            RDP::FastPathUpdate update;
            if (!RDP::ReadFastPathUpdate(pdu, update)) {
                Fail(e, "malformed fast-path update");
                break;
            }
            // Stands for the payload as sent, until decompression gives something to put in its
            // place. update.data itself is left alone, as the bulk record needs the compressed
            // bytes.
            RdpReader bytes = update.data;
            // Uncompressed updates go through as well, since their flags can flush or move the
            // history. This is done for each fragment before joining: three compressed fragments
            // give three bulk records but one update.
            const int result = decompressor.Decompress(update.compressionFlags, update.data);
            if (result == RDP::CRdpBulkDataDecompressor::Result::Failed) {
                Fail(e, "an update that does not decompress");
                break;
            }
            if (result == RDP::CRdpBulkDataDecompressor::Result::Decompressed) {
                bytes = RdpReader(decompressor.getOutput(), decompressor.getOutputSize());
                // The record header is 12 bytes: both sizes, lowest byte first, then the flags and
                // three zeros. A payload of 300 bytes that grows to 1000 starts 2C 01 00 00 E8 03
                // 00 00.
                const uint32_t sizes[2] = {static_cast<uint32_t>(update.data.remaining()), decompressor.getOutputSize()};
                for (uint32_t v : sizes)
                    for (int k = 0; k < 4; ++k) bulk.push_back(static_cast<uint8_t>(v >> (8 * k)));
                bulk.insert(bulk.end(), {update.compressionFlags, 0, 0, 0});
                bulk.insert(bulk.end(), update.data.p, update.data.p + update.data.remaining());
                ++bulkPayloads;
                bulkOutput += decompressor.getOutputSize();
            } else if (update.compressionFlags & (RDP::CRdpBulkDataDecompressor::Flags::Flushed |
                                                  RDP::CRdpBulkDataDecompressor::Flags::AtFront)) {
                // Only the bulk file suffers from this, because it has no record for an
                // uncompressed update; the other outputs go on as usual.
                if (!bulkPath.empty()) {
                    Fail(e, "an uncompressed update that flushes or moves the bulk history");
                    break;
                }
            }
            using Fragmentation = RDP::FastPathUpdate::Fragmentation;
            // An unfragmented update is read straight from its own bytes and leaves the joining
            // buffer untouched.
            if (update.fragmentation == Fragmentation::Single) {
                Update(update.updateCode, bytes, e, orders);
                finish();
                continue;
            }
            // Starting afresh also drops the pieces of an earlier update that never got its last
            // fragment.
            if (update.fragmentation == Fragmentation::First) whole.clear();
            whole.insert(whole.end(), bytes.p, bytes.p + bytes.remaining());
            if (update.fragmentation == Fragmentation::Last) {
                // The type is taken from the last fragment's own update code. Pieces still waiting
                // for their last fragment when the recording ends are dropped and not counted.
                Update(update.updateCode, RdpReader(whole.data(), whole.size()), e, orders);
                finish();
            }
        }
    }
    // Nothing is written after a failure, so a partial set of files cannot pass for a full one.
    if (e.failed) return 1;
    // The summary goes to stderr, apart from the --list lines on stdout. The update count covers
    // the whole recording, while the kept figures are those of one update under --largest.
    std::fprintf(stderr,
                 "qelrdp-streams: %u fast-path updates, %u slow-path PDUs skipped; kept %u RemoteFX messages (%zu "
                 "bytes), %zu classic 32-bit bitmaps (%zu bytes)\n",
                 e.updates, e.slowPath, kept.messages, kept.rfx.size(), kept.tiles.size(), kept.tileBytes);
    // A file that was asked for is written even if no RemoteFX message was found; it is then
    // empty.
    if (!rfxPath.empty() && !WriteFile(rfxPath, kept.rfx.data(), kept.rfx.size())) {
        std::cerr << "qelrdp-streams: cannot write " << rfxPath << "\n";
        return 1;
    }
    if (!bulkPath.empty()) {
        std::fprintf(stderr, "qelrdp-streams: %u compressed payloads, %llu bytes decompressed\n", bulkPayloads,
                     static_cast<unsigned long long>(bulkOutput));
        if (!WriteFile(bulkPath, bulk.data(), bulk.size())) {
            std::cerr << "qelrdp-streams: cannot write " << bulkPath << "\n";
            return 1;
        }
    }
    // The files are written one after another, so those finished before a failed write stay on
    // disk although the program returns 1.
    if (!tilesPath.empty() && !WriteTiles(tilesPath, kept.tiles)) {
        std::cerr << "qelrdp-streams: cannot write " << tilesPath << ".bin or .tiles.csv\n";
        return 1;
    }
    return 0;
}
