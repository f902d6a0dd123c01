#pragma once
// "ppout": the receiver of universal printing. It runs the server's commands (initialise, start job,
// extended initialise) and, while a job spools, hands every data PDU of the current document to the
// platform print job, telling the job when a document is complete. Replies go out on "ppin".
//
// Threads: OnData, the spooler and job calls and the replies on "pp_loop"; SetPrintSpooler and
// Reinit on the connection thread before the loop starts.
#include <cstdint>

#include "Session/CVChannel.h"

namespace RDP {

class IRdpPrintSpooler;
class IRdpPrintJob;

namespace VChannel {

class CUniversalPrinterOutVChannel;

class CUniversalPrinterInVChannel : public CVChannel {
public:
    struct State {
        enum xcode_enum : uint32_t { ExtendedInit = 0x1, Spooling = 0x2 };
    };
    struct Command {
        enum xcode_enum : uint32_t { Initialize = 1, StartJob = 2, ExtendedInitialize = 3 };
    };
    static const uint32_t kDataLastOfDocument = 0x2;

    explicit CUniversalPrinterInVChannel(CRdpConnecter* connecter);
    ~CUniversalPrinterInVChannel() override;

    // Ends the current job through the spooler held so far, keeps the new one and returns its file types.
    uint32_t SetPrintSpooler(IRdpPrintSpooler& spooler);
    // Ends the current job and clears the protocol state.
    void Reinit();
    void setSender(CUniversalPrinterOutVChannel* sender) { m_sender = sender; }

    // One PDU; 0 ends the connection.
    int OnData(RdpReader* pdu, unsigned length) override;
    int OnSpoolData(RdpReader* pdu);

    uint32_t getState() const { return m_state; }
    uint32_t getExpectedDocuments() const { return m_expected; }
    uint32_t getCompletedDocuments() const { return m_completed; }
    IRdpPrintJob* getCurrentJob() const { return m_job; }
    // Adds CHANNEL_OPTION_INITIALIZED to the options.
    void MarkInitialized() { addChannelOptions(OptionInitialized); }

private:
    void DeleteJob();
    void CreateJob();

    uint32_t m_state = 0;
    uint32_t m_expected = 0;
    uint32_t m_completed = 0;
    uint32_t m_chunks = 0;
    uint32_t m_fileTypes = 0;
    CUniversalPrinterOutVChannel* m_sender = nullptr;
    IRdpPrintSpooler* m_spooler = nullptr;
    IRdpPrintJob* m_job = nullptr;  // made and deleted through m_spooler
};

}  // namespace VChannel
}  // namespace RDP
