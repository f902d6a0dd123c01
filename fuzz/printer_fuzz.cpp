// PDUs on "ppout", one after another on one universal-printer receiver: commands, spool data and the
// replies they send. Input: a settings byte, then PDUs each led by a 16-bit length.
#include <cstddef>
#include <cstdint>

#include "Session/CRdpConnecter.h"
#include "VChannel/UniversalPrinter/CUniversalPrinterInVChannel.h"
#include "VChannel/UniversalPrinter/CUniversalPrinterOutVChannel.h"
#include "VChannel/UniversalPrinter/IRdpPrintSpooler.h"
#include "fuzz/sink_socket.h"

namespace {

// A job whose answers are fixed by the settings byte: bit 0 makes InitJobDetails succeed, bit 1
// PrintFile, and bit 2 makes WriteData return 0. A settings byte of 5 therefore starts the job but
// returns 0 from both PrintFile and WriteData.
class CountingJob : public RDP::IRdpPrintJob {
public:
    explicit CountingJob(uint8_t settings) : m_settings(settings) {}
    int InitJobDetails() override { return m_settings & 1; }
    int PrintFile(unsigned) override { return m_settings & 2; }
    int WriteData(const RdpReader& data, unsigned length) override {
        if (!data.has(length)) __builtin_trap();  // the channel must never hand out bytes it lacks
        for (unsigned i = 0; i < length; ++i) m_sum += data.p[i];
        return (m_settings & 4) ? 0 : 1;
    }

private:
    uint8_t m_settings;
    unsigned m_sum = 0;
};

// Jobs are allocated here and freed only through DeletePrintJob, so the receiver has to hand each
// one back. Bit 3 makes creation return null.
class FuzzSpooler : public RDP::IRdpPrintSpooler {
public:
    explicit FuzzSpooler(uint8_t settings) : m_settings(settings) {}
    RDP::IRdpPrintJob* CreatePrintJob(RDP::PrintJobType::xcode_enum) override {
        return (m_settings & 8) ? nullptr : new CountingJob(m_settings);
    }
    void DeletePrintJob(RDP::IRdpPrintJob* job) override { delete job; }
    uint32_t GetUnivPrintingFileTypes() override { return 32; }
    int GetPrinterList() override { return 0; }

private:
    uint8_t m_settings;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RdpReader input(data, size);
    const uint8_t settings = input.in_uint8();
    if (!input.ok()) return 0;
    SinkSocket socket;
    RDP::CRdpConnecter connecter(socket);
    connecter.setErrorInfo(0);
    // The spooler and the sending channel are declared before the receiver that is given them, so
    // they are destroyed after it.
    FuzzSpooler spooler(settings);
    RDP::VChannel::CUniversalPrinterOutVChannel out(&connecter);
    RDP::VChannel::CUniversalPrinterInVChannel in(&connecter);
    in.setChannelId(1012);
    out.setChannelId(1013);
    in.setSender(&out);
    in.SetPrintSpooler(spooler);
    RdpReader pdu;
    // One receiver takes all the PDUs, so state left by one affects the next. A zero from OnData
    // ends the run with the remaining input unread.
    while (NextMessage(input, pdu)) {
        if (!in.OnData(&pdu, static_cast<unsigned>(pdu.remaining()))) break;
    }
    return 0;
}
