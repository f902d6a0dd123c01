/*
 * Frames and sends the client's replies on "ppin". Each public sender lays out its words in wire
 * order and hands them with a message code to SendReply, which writes and sends them as one
 * message. A result of 0 means that no buffer was available, a write failed or Send refused.
 */
#include "VChannel/UniversalPrinter/CUniversalPrinterOutVChannel.h"

namespace RDP {
namespace VChannel {

namespace {

const uint32_t kInitConfirm = 10;
const uint32_t kPrintReady = 11;
const uint32_t kConfirmation = 12;
const uint32_t kInitConfirmEx = 13;
const uint32_t kInitConfirmVersion = 6;
const uint32_t kPrintReadyWindow = 1024;

}  // namespace

CUniversalPrinterOutVChannel::CUniversalPrinterOutVChannel(CRdpConnecter* connecter) : CVChannel(connecter) {
    setChannelDef("ppin", 0);
}

int CUniversalPrinterOutVChannel::SendReply(uint32_t code, const uint32_t* words, unsigned count) {
    // Held from fetching the buffer until Send returns, so the reply is written and sent under one
    // lock.
    SendScope lock(*this);
    RdpBuffer* buffer = getOutBufferWithSize();
    if (!buffer) return 0;
    // The length counts its own field and the code too: SendInitConfirm's three words give 8 + 4 *
    // 3 = 20 bytes.
    const unsigned length = 8 + 4 * count;
    RdpBuffer out(buffer->out_ptr(), length);
    out.out_uint32_le(length);
    out.out_uint32_le(code);
    for (unsigned i = 0; i < count; ++i) out.out_uint32_le(words[i]);
    if (!out.ok()) return 0;
    const RdpReader reply(buffer->p, length);
    return Send(&reply, length) ? 1 : 0;
}

int CUniversalPrinterOutVChannel::SendInitConfirm(unsigned fileTypes) {
    const uint32_t words[] = {kInitConfirmVersion, 0, fileTypes};
    return SendReply(kInitConfirm, words, 3);
}

int CUniversalPrinterOutVChannel::SendPrintReady() {
    const uint32_t words[] = {kPrintReadyWindow, 0};
    return SendReply(kPrintReady, words, 2);
}

int CUniversalPrinterOutVChannel::SendConfirmation(unsigned status) {
    const uint32_t words[] = {status};
    return SendReply(kConfirmation, words, 1);
}

int CUniversalPrinterOutVChannel::SendInitConfirmEx(unsigned fileTypes) {
    const uint32_t words[] = {fileTypes};
    return SendReply(kInitConfirmEx, words, 1);
}

}  // namespace VChannel
}  // namespace RDP
