/*
 * Reads printing commands and spool data from one stream of PDUs, with the Spooling bit deciding
 * how the next PDU is parsed. A start job command sets the bit, and from then on PDUs are read as
 * document data until the announced number of documents is complete, which clears the bit and
 * deletes the job. Replies go through the sender, and one that cannot be sent fails the PDU.
 */
#include "VChannel/UniversalPrinter/CUniversalPrinterInVChannel.h"

#include "PAL/RdpTrace.h"
#include "VChannel/UniversalPrinter/CUniversalPrinterOutVChannel.h"
#include "VChannel/UniversalPrinter/IRdpPrintSpooler.h"

namespace RDP {
namespace VChannel {

CUniversalPrinterInVChannel::CUniversalPrinterInVChannel(CRdpConnecter* connecter) : CVChannel(connecter) {
    setChannelDef("ppout", 0);
}

CUniversalPrinterInVChannel::~CUniversalPrinterInVChannel() { DeleteJob(); }

void CUniversalPrinterInVChannel::DeleteJob() {
    // The job is deleted through the spooler that made it, so that spooler must outlive the job.
    if (m_job && m_spooler) m_spooler->DeletePrintJob(m_job);
    m_job = nullptr;
}

void CUniversalPrinterInVChannel::CreateJob() {
    m_job = m_spooler ? m_spooler->CreatePrintJob(PrintJobType::Universal) : nullptr;
}

uint32_t CUniversalPrinterInVChannel::SetPrintSpooler(IRdpPrintSpooler& spooler) {
    // Must come before the pointer changes, or the old job would be deleted through the new
    // spooler.
    DeleteJob();
    m_spooler = &spooler;
    m_fileTypes = spooler.GetUnivPrintingFileTypes();
    return m_fileTypes;
}

void CUniversalPrinterInVChannel::Reinit() {
    DeleteJob();
    m_state = 0;
    m_expected = 0;
    m_completed = 0;
    m_chunks = 0;
    // Both initialise replies carry this value, so SetPrintSpooler has to run after Reinit to fill
    // it again.
    m_fileTypes = 0;
}

int CUniversalPrinterInVChannel::OnData(RdpReader* pdu, unsigned) {
    if (!pdu) return Fail("ppout: no message");
    if (m_state & State::Spooling) return OnSpoolData(pdu);

    RdpReader in = *pdu;
    in.in_uint32_le();  // length, not used
    const uint32_t command = in.in_uint32_le();
    if (!in.ok()) {
        RdpTrace::print(1, "ppout: command PDU of %u bytes\n", static_cast<unsigned>(pdu->remaining()));
        return Fail("ppout: command PDU: command cut short");
    }
    switch (command) {
        case Command::Initialize: {
            // The next extended initialise then counts as a first one and keeps the current job.
            m_state &= ~static_cast<uint32_t>(State::ExtendedInit);
            const uint32_t version = in.in_uint32_le();
            const uint32_t reserved = in.in_uint32_le();
            if (!in.ok()) return Fail("ppout: initialise command: reserved cut short");
            if (version != 1 || reserved != 0) {
                RdpTrace::print(1, "ppout: initialise with %u, %u\n", version, reserved);
                return Fail(version != 1 ? "ppout: initialise command: version"
                                         : "ppout: initialise command: reserved");
            }
            MarkInitialized();
            if (m_sender) m_sender->MarkInitialized();
            if (m_sender && m_sender->SendInitConfirm(m_fileTypes)) return 1;
            return FailToAnswer("ppin: initialise reply: not sent");
        }
        case Command::StartJob: {
            const uint32_t documents = in.in_uint32_le();
            if (!in.ok()) return Fail("ppout: start job command: document count cut short");
            m_expected = documents;
            m_completed = 0;
            m_chunks = 0;
            if (!m_sender || !m_sender->SendPrintReady()) return FailToAnswer("ppin: print ready reply: not sent");
            if (documents == 0) {
                // Nothing will follow: the job ends here, empty, and commands are read again.
                DeleteJob();
                return 1;
            }
            if (!m_job) CreateJob();
            // Set even when no job could be made; the first data PDU then fails.
            m_state |= State::Spooling;
            return 1;
        }
        case Command::ExtendedInitialize: {
            in.in_uint32_le();  // not used
            if (!in.ok()) return Fail("ppout: extended initialise command: its word cut short");
            if (!m_sender || !m_sender->SendInitConfirmEx(m_fileTypes))
                return FailToAnswer("ppin: extended initialise reply: not sent");
            // The first extended initialise only sets the bit; a repeat throws away the current
            // job and makes a fresh one.
            if (!(m_state & State::ExtendedInit)) {
                m_state |= State::ExtendedInit;
            } else {
                DeleteJob();
                CreateJob();
            }
            return 1;
        }
        default:
            // An unknown command is traced and accepted, so it does not end the connection.
            RdpTrace::print(6, "OnData: Cmd: 0x%x\n", command);
            return 1;
    }
}

int CUniversalPrinterInVChannel::OnSpoolData(RdpReader* pdu) {
    RdpReader in = *pdu;
    const uint32_t flags = in.in_uint32_le();
    const uint32_t length = in.in_uint32_le();
    // A length below the bytes present passes, and just that many are offered to the job; a longer
    // one is refused before anything is written.
    if (!in.ok() || length > in.remaining()) {
        RdpTrace::print(1, "ppout: spool PDU claims %u bytes, holds %u\n", length,
                        static_cast<unsigned>(in.remaining()));
        return Fail("ppout: data PDU: length");
    }
    if (!m_job) return Fail("ppout: data PDU: no print job to take it");
    ++m_chunks;
    if (!m_job->WriteData(in, length)) return Fail("ppout: data PDU: spool data not written");
    if (!(flags & kDataLastOfDocument)) return 1;

    // m_completed does not yet count this document: a job of three calls InitJobDetails(),
    // PrintFile(1) and PrintFile(2).
    const int accepted = m_completed == 0 ? m_job->InitJobDetails() : m_job->PrintFile(m_completed);
    const int sent = m_sender ? m_sender->SendConfirmation(accepted ? CUniversalPrinterOutVChannel::Status::Accepted
                                                                    : CUniversalPrinterOutVChannel::Status::Failed)
                              : 0;
    m_chunks = 0;
    // A document the job refused counts too. The reply's result is held back until the end, so the
    // count, job and state are settled even when it could not be sent.
    ++m_completed;
    if (m_completed >= m_expected) {
        DeleteJob();
        m_state &= ~static_cast<uint32_t>(State::Spooling);
    }
    return sent ? 1 : FailToAnswer("ppin: confirmation reply: not sent");
}

}  // namespace VChannel
}  // namespace RDP
