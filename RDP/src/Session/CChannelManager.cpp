/*
 * Routes channel PDUs to their channels and puts chunked messages back together. Slot 0 of
 * m_channels is the I/O channel; the static virtual channels follow, and m_records uses the same
 * slot numbers. ProcessChannelData finds the slot by id and checks the chunk header, then delivers
 * a message that came whole in one uncompressed chunk, or passes the chunk to reassemble, which
 * fills the slot's record until the last chunk. Message buffers draw on one shared byte budget, so
 * growing one can be refused or stopped. The steps return 1 to carry on and 0 after a failure
 * reported through fail.
 */
#include "Session/CChannelManager.h"

#include <cstring>

#include "PAL/RdpTrace.h"
#include "Session/Bulk/CRdpBulkDataDecompressor.h"
#include "Session/Capabilities/ClientCapabilities.h"
#include "Session/CRdpConnecter.h"
#include "Session/CVChannel.h"

namespace RDP {

namespace {

// Two little-endian 32-bit fields stand in front of the chunk data: totalLength, then flags.
const unsigned kChannelHeaderSize = 8;

// Compared with the int that the bulk decompressor returns, so the values must stay in step with
// it. NotCompressed is also the starting value when no decompressor runs.
enum DecompressResult { DecompressFailed = 0, Decompressed = 1, NotCompressed = 2 };

// Virtual Channel capability set: the client takes server-to-client channel data compressed.
const uint32_t kVcCapsCompressSC = 0x00000001;

}  // namespace

// Nulling the pointer matters as much as the release: the record must not refer to a buffer it
// gave back. To let a buffer outlive its record, take the pointer out first, as reassemble does.
void VChannel::CDataBuffer::Clear() {
    Utils::IPoolableRdpBuffer::Release(buffer);
    buffer = nullptr;
    totalLength = 0;
}

CChannelManager::CChannelManager(CRdpConnecter* connecter)
    : m_connecter(connecter), m_budget(std::make_shared<Utils::CByteBudget>(kMessageBudget, kBudgetWaitMs)) {}

CChannelManager::~CChannelManager() { DeallocBuffers(); }

// Channels are kept by pointer and are not deleted here. The order of the calls decides the slots,
// so the I/O channel has to be pushed first. On success the new channel's slot is the result minus
// one.
int CChannelManager::PushChannel(CVChannel& channel) {
    if (m_count >= kMaxChannels) return kMaxChannels;
    m_channels[m_count++] = &channel;
    return m_count;
}

// Ids are matched by position: ids[0] goes to slot 1, since slot 0 is the I/O channel. The count
// must fit exactly, or no id changes: with four channels pushed, n must be 3.
void CChannelManager::setStaticChannelIds(const unsigned short* ids, unsigned short n) {
    if (!ids || m_count != n + 1u) return;
    for (unsigned i = 1; i <= n; ++i) m_channels[i]->setChannelId(ids[i - 1]);
}

// A kept id wins. While none is kept (0), slot 0's current id stands in, and with no channels the
// result is 0.
unsigned short CChannelManager::getIOChannelId() const {
    const uint16_t known = m_ioChannelId.load();
    return known != 0 || m_count == 0 ? known : m_channels[0]->getChannelId();
}

// Only here is the id kept: a sender that kept what it read could bring back the id a reset forgot.
unsigned short CChannelManager::learnIOChannelId() {
    const uint16_t id = getIOChannelId();
    m_ioChannelId.store(id);
    return id;
}

// Returns 1 only when the requested id belongs to the last slot, so the caller can tell the final
// join from the earlier ones: for slots holding 1003, 1004 and 1005 the results are 0, 0 and 1.
// Ids below the I/O channel's and ids no slot holds also give 0.
int CChannelManager::ConfirmChannelId(unsigned short requested, unsigned short joined) {
    if (requested < learnIOChannelId()) return 0;
    for (unsigned slot = 0; slot < m_count; ++slot) {
        if (m_channels[slot]->getChannelId() != requested) continue;
        // The server may answer with another id than the one asked for; later lookups go by the id
        // it joined.
        if (joined != requested) m_channels[slot]->setChannelId(joined);
        return slot + 1u == m_count ? 1 : 0;
    }
    return 0;
}

CVChannel* CChannelManager::getChannelById(unsigned short id) const {
    for (unsigned slot = 0; slot < m_count; ++slot) {
        if (m_channels[slot]->getChannelId() == id) return m_channels[slot];
    }
    return nullptr;
}

CVChannel* CChannelManager::getChannelByName(const RdpString& name) const {
    // Starts behind the I/O channel, which therefore cannot be found by name.
    for (unsigned slot = 1; slot < m_count; ++slot) {
        if (name.IsEqualToUTF8String(m_channels[slot]->getChannelDef().name)) return m_channels[slot];
    }
    return nullptr;
}

// The caller provides room for m_count - 1 entries. Slot 1 lands in out[0], and the result is the
// number of entries written.
int CChannelManager::getChannelDef(tagCHANNEL_DEF* out) const {
    if (m_count == 0) return 0;
    for (unsigned slot = 1; slot < m_count; ++slot) {
        const tagCHANNEL_DEF& def = m_channels[slot]->getChannelDef();
        tagCHANNEL_DEF& to = out[slot - 1];
        std::memset(to.name, 0, sizeof(to.name));
        // At most one byte less than the field is copied over the zeros, so the name ends in a
        // zero even if the source has none.
        std::memcpy(to.name, def.name, strnlen(def.name, sizeof(to.name) - 1));
        to.options = def.options;
    }
    return m_count - 1;
}

void CChannelManager::DeallocBuffers() {
    for (VChannel::CDataBuffer& record : m_records) record.Clear();
}

// Replaces the budget instead of changing it: a message already being reassembled was created with
// the old one, and only buffers created later get the new one.
void CChannelManager::setBudget(uint32_t limit, unsigned waitMs) {
    m_budget = std::make_shared<Utils::CByteBudget>(limit, waitMs);
}

// Both sides of the bargain must hold: the client announced compressed server-to-client data, and
// this channel asked for it. OptionCompress is enough by itself, while OptionCompressRdp counts
// only if compression is enabled in the settings.
bool CChannelManager::isCompressionNegotiated(const CVChannel& channel) const {
    if (!m_connecter) return false;
    // What went out in the Confirm Active: the set is sent only when marked present.
    const ClientCapabilities* caps = m_connecter->getClientCapabilities();
    if (!caps || !caps->isPresent(ClientCapabilities::VirtualChannel) ||
        !(caps->virtualChannel.flags & kVcCapsCompressSC))
        return false;
    const uint32_t options = channel.getChannelDef().options;
    if (options & CVChannel::OptionCompress) return true;
    return (options & CVChannel::OptionCompressRdp) &&
           m_connecter->getRdpSettings().getRdpAdvancedSettings().isCompressionEnabled();
}

// Turns the result of growing a buffer into a decision. On true, outcome is untouched; on false,
// the caller must return outcome at once, which is 1 for a stopping session and 0 for an error.
// record is null on the one-chunk path, which has no record to clear.
bool CChannelManager::grew(Utils::CGrowableBuffer::Result result, const CVChannel& channel,
                           VChannel::CDataBuffer* record, int& outcome) {
    switch (result) {
        case Utils::CGrowableBuffer::Result::Ok:
            return true;
        case Utils::CGrowableBuffer::Result::NoBudget:
            RdpTrace::print(1, "Channel \"%s\": channel messages hold %u of %u bytes, no room for more\n",
                            channel.getChannelDef().name, m_budget->getInUse(), m_budget->getLimit());
            outcome = fail(ErrorInfo::NoBuffer, "channel PDU: channel messages above their budget", record);
            return false;
        case Utils::CGrowableBuffer::Result::Stopped:
            // The end is decided already, or is the client's own, whose request stopped the waits: no
            // code of ours. The transport is closed, so the receive loop ends on it as this side's close.
            RdpTrace::print(3, "Channel \"%s\": message dropped, the session is stopping\n",
                            channel.getChannelDef().name);
            if (record) record->Clear();
            if (m_connecter) m_connecter->CloseTransport();
            outcome = 1;
            return false;
        case Utils::CGrowableBuffer::Result::NoMemory:
            outcome = fail(ErrorInfo::NoBuffer, "channel PDU: no memory for the message", record);
            return false;
        case Utils::CGrowableBuffer::Result::PastLimit:
            break;
    }
    // PastLimit arrives here through its break: the data outgrew the length the message announced.
    outcome = fail(ErrorInfo::MalformedPdu, "channel PDU: chunks longer than totalLength", record);
    return false;
}

void CChannelManager::StopWaitingForRoom() { m_budget->Stop(); }

void CChannelManager::ResumeWaitingForRoom() {
    m_budget->Restart();
    // The close marks the transport before it stops the budget: seen here after the restart, or its
    // stop comes after it.
    if (m_connecter && m_connecter->isTransportClosedByEngine()) m_budget->Stop();
}

// Half-filled records must go, or chunks from the next connection could be joined to a message
// from the previous one.
void CChannelManager::ResetState() {
    DeallocBuffers();
    m_budget->Restart();
    for (unsigned slot = 0; slot < m_count; ++slot) m_channels[slot]->ResetState();
    // The next server (after a redirection) may give the I/O channel another id.
    m_ioChannelId = 0;
}

// The result is 0 on every path, so callers can report, drop the record and return in one
// statement. Pass null when no reassembly is affected.
int CChannelManager::fail(unsigned errorInfo, const char* reason, VChannel::CDataBuffer* record) {
    if (record) record->Clear();
    if (m_connecter) m_connecter->setErrorInfoEx(errorInfo, reason);
    return 0;
}

// The buffer is handed over: both callers give up their own pointer before the call and do not
// touch the buffer afterwards.
int CChannelManager::deliver(CVChannel& channel, Utils::IPoolableRdpBuffer* buffer) {
    Utils::CRdpEventMsg msg(buffer, 0, Utils::EventMsgId::MsgChannelData, 0);
    if (channel.PushEvent(msg)) return 1;
    // The channel failed (and aborted with its own code) or its loop is gone.
    if (m_connecter) m_connecter->setErrorInfoEx(ErrorInfo::ProcessingFailed, "channel message: handler failed");
    return 0;
}

int CChannelManager::ProcessChannelData(unsigned short channelId, RdpReader* data, unsigned length) {
    // Must come first: the reader made below is given length as its bound.
    if (!data || length > data->remaining())
        return fail(ErrorInfo::MalformedPdu, "channel PDU: shorter than announced", nullptr);
    // I/O channel data carry no channel header, so they branch off before the header is parsed.
    // The count check guards slot 0 when no channel was pushed.
    if (channelId == learnIOChannelId() && m_count > 0) return m_channels[0]->OnData(data, length);

    // The search is done here and not by getChannelById because the slot number is needed for
    // m_records too.
    unsigned slot = 0;
    while (slot < m_count && m_channels[slot]->getChannelId() != channelId) ++slot;
    if (slot == m_count) {
        RdpTrace::print(1, "Channel with id %d was not found.\n", channelId);
        return fail(ErrorInfo::MalformedPdu, "channel PDU: unknown channel id", nullptr);
    }
    CVChannel& channel = *m_channels[slot];
    RdpTrace::print(9, "Got a channel PDU for \"%.8s\"\n", channel.getChannelDef().name);

    // A separate reader limited to this PDU; the caller's reader is not moved on this path.
    RdpReader in(data->p, length);
    if (!in.has(kChannelHeaderSize)) {
        RdpTrace::print(1, "Channel PDU of %u bytes has no channel header\n", length);
        return fail(ErrorInfo::MalformedPdu, "channel PDU: no channel header", nullptr);
    }
    const uint32_t total = in.in_uint32_le();
    const uint32_t flags = in.in_uint32_le();
    RdpReader chunk(in.p, in.remaining());
    // totalLength is the size of the whole message, so a single chunk may equal it but not exceed
    // it: 12 bytes of data under a total of 10 fail.
    if (total < chunk.remaining())
        return fail(ErrorInfo::MalformedPdu, "channel PDU: length above totalLength", nullptr);

    // A chunk with this flag or the suspend flag ends here as a success. Its data are not used,
    // and a message being reassembled stays as it is.
    if (flags & ChunkResume) {
        RdpTrace::print(6, "Resuming channel %s\n", channel.getChannelDef().name);
        return 1;
    }
    if (flags & ChunkSuspend) {
        RdpTrace::print(6, "Suspending channel %s\n", channel.getChannelDef().name);
        return 1;
    }
    // SHOW_PROTOCOL only tells how the data were sent: such chunks are reassembled like the others.

    // A compressed chunk may expand thousands of times: only channels that asked for compression get it.
    // Elsewhere the compression byte means nothing and must not touch the history the I/O channel
    // shares.
    const bool negotiated = isCompressionNegotiated(channel);
    if ((flags & ChunkCompressed) && !negotiated) {
        RdpTrace::print(1, "Channel \"%s\": compressed data, but no compression was negotiated\n",
                        channel.getChannelDef().name);
        return fail(ErrorInfo::MalformedPdu, "channel PDU: compressed without negotiated compression",
                    &m_records[slot]);
    }
    // Takes bits 16 to 23 of the flags: 0x00210003 gives 0x21. Zero keeps the decompressor out of
    // the way.
    const unsigned char compression = negotiated ? static_cast<unsigned char>(flags >> 16) : 0;

    // A compressed chunk with both flags does not match and goes to reassemble, which can open and
    // finish a record in one call.
    if ((flags & (ChunkCompressed | ChunkFirst | ChunkLast)) == (ChunkFirst | ChunkLast)) {
        // Uncompressed chunks still carry the history flags (flush, at front) the decompressor must see.
        if (m_bulk && compression) m_bulk->Decompress(compression, chunk);
        if (chunk.remaining() != total)
            return fail(ErrorInfo::MalformedPdu, "channel PDU: length is not totalLength", nullptr);
        if (total == 0) return 1;  // an empty message: nothing to hand over
        // The unique_ptr frees the buffer on the early returns below; release lets go of it only
        // once the message is complete.
        std::unique_ptr<Utils::CGrowableBuffer> buffer(Utils::CGrowableBuffer::Create(total, m_budget));
        if (!buffer) return fail(ErrorInfo::NoBuffer, "channel PDU: no memory for the message", nullptr);
        int outcome = 0;
        if (!grew(buffer->Reserve(total), channel, nullptr, outcome)) return outcome;
        if (!grew(buffer->Append(chunk.p, total), channel, nullptr, outcome)) return outcome;
        return deliver(channel, buffer.release());
    }
    return reassemble(slot, total, compression, flags, chunk);
}

// A first chunk opens the slot's record, later ones must find it open with the same total, and the
// last one empties it again. Every failure clears the record, so the channel then needs a new
// first chunk.
int CChannelManager::reassemble(unsigned slot, uint32_t total, unsigned char compression, uint32_t flags,
                                RdpReader& chunk) {
    CVChannel& channel = *m_channels[slot];
    VChannel::CDataBuffer& record = m_records[slot];
    if (flags & ChunkFirst) {
        if (record.isFilling()) {
            RdpTrace::print(0, "Inconsistency ERROR: buffer was already allocated\n");
            return fail(ErrorInfo::MalformedPdu, "channel PDU: first chunk while reassembling", &record);
        }
        // Checked before Create, so an oversized total from the wire never reaches the allocation.
        if (total > kMaxMessageLength) {
            RdpTrace::print(1, "Channel \"%s\": message of %u bytes is too long\n", channel.getChannelDef().name,
                            total);
            return fail(ErrorInfo::NoBuffer, "channel PDU: totalLength too long", &record);
        }
        if (total == 0) return fail(ErrorInfo::MalformedPdu, "channel PDU: totalLength 0", &record);
        record.Clear();
        record.buffer = Utils::CGrowableBuffer::Create(total, m_budget);
        if (!record.buffer) return fail(ErrorInfo::NoBuffer, "channel PDU: no reassembly buffer", &record);
        record.totalLength = total;
    } else {
        if (!record.isFilling()) {
            RdpTrace::print(0, "Inconsistency ERROR: buffer was not allocated\n");
            return fail(ErrorInfo::MalformedPdu, "channel PDU: chunk without a first one", &record);
        }
        if (total != record.totalLength) {
            RdpTrace::print(0, "Inconsistency ERROR: received channel data header indicates different total size\n");
            return fail(ErrorInfo::MalformedPdu, "channel PDU: totalLength changed", &record);
        }
    }

    const unsigned char* source = chunk.p;
    size_t size = chunk.remaining();
    int decompressed = NotCompressed;
    if (m_bulk && compression) {
        decompressed = m_bulk->Decompress(compression, chunk);
    } else if (flags & ChunkCompressed) {
        // Marked compressed but with nothing to decompress it: appending the bytes as plain data
        // would corrupt the message.
        decompressed = DecompressFailed;
    }
    if (decompressed == DecompressFailed) {
        RdpTrace::print(1, "Channel \"%s\": failed to decompress a chunk\n", channel.getChannelDef().name);
        return fail(ErrorInfo::MalformedPdu, "channel PDU: compressed chunk", &record);
    }
    if (decompressed == Decompressed) {
        // The output stays in the decompressor that the channels share, so it has to be appended
        // before another chunk is decompressed.
        source = m_bulk->getOutput();
        size = m_bulk->getOutputSize();
    }
    const size_t filled = record.buffer->getSize();
    // Cannot wrap below zero, because each earlier chunk passed the check that follows. With a
    // total of 4000 and 1600 filled, 2400 are left, and a chunk that expands to 2500 fails.
    const size_t left = record.totalLength - filled;
    if (size > left) {
        RdpTrace::print(0,
                        "Inconsistency ERROR: buffer is not large enough (buffer size = %u, current left = %u, "
                        "needed = %u\n",
                        record.totalLength, static_cast<unsigned>(left), static_cast<unsigned>(size));
        return fail(ErrorInfo::MalformedPdu, "channel PDU: chunks longer than totalLength", &record);
    }
    RdpTrace::print(9, "Channel \"%s\": adding buffer fragment %u bytes, filled %u out of %u bytes\n",
                    channel.getChannelDef().name, static_cast<unsigned>(size), static_cast<unsigned>(filled + size),
                    record.totalLength);
    int outcome = 0;
    if (!grew(record.buffer->Append(source, size), channel, &record, outcome)) return outcome;
    // The channel sees each chunk in its decompressed form, ahead of the whole message. The
    // address is taken after Append, since growing may move the data.
    channel.OnDataChunkReceived(RdpReader(record.buffer->data.p + filled, size), static_cast<unsigned>(size), flags);

    if (!(flags & ChunkLast)) return 1;
    if (filled + size != record.totalLength) {
        RdpTrace::print(0, "Inconsistency ERROR: buffer was not filled (buffer size = %u, current left = %u\n",
                        record.totalLength, static_cast<unsigned>(left - size));
        return fail(ErrorInfo::MalformedPdu, "channel PDU: chunks shorter than totalLength", &record);
    }
    // The pointer leaves the record before Clear, which would release the buffer. The record is
    // empty by the time the handler runs.
    Utils::IPoolableRdpBuffer* buffer = record.buffer;
    record.buffer = nullptr;
    record.Clear();
    return deliver(channel, buffer);
}

}  // namespace RDP
