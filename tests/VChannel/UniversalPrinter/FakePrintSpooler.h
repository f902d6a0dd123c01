/*
 * Stands in for a real spooler by writing each request into a shared log and keeping the text of
 * every document in memory. Jobs collect written bytes until InitJobDetails or PrintFile closes
 * the document, then move them to the spooler's list and start afresh. Public switches make
 * creation, writes or documents fail on demand.
 */
#pragma once
// A print spooler whose jobs record what the printer channel asks of them and keep every document.
#include <string>
#include <vector>

#include "VChannel/UniversalPrinter/IRdpPrintSpooler.h"

namespace qeltest {

class FakePrintSpooler : public RDP::IRdpPrintSpooler {
public:
    class Job : public RDP::IRdpPrintJob {
    public:
        // The job keeps a reference to its spooler, which must outlive it.
        Job(FakePrintSpooler& owner, int id) : m_owner(owner), m_id(id) {}
        int InitJobDetails() override {
            m_owner.log("InitJobDetails " + std::to_string(m_id));
            // Stored even when the answer is a refusal, so tests can still see what arrived.
            m_owner.documents.push_back(m_current);
            m_current.clear();
            return m_owner.acceptDocuments;
        }
        int PrintFile(unsigned index) override {
            m_owner.log("PrintFile " + std::to_string(index) + " " + std::to_string(m_id));
            m_owner.documents.push_back(m_current);
            m_current.clear();
            return m_owner.acceptDocuments;
        }
        int WriteData(const RdpReader& data, unsigned length) override {
            // Bytes that are not there are neither stored nor counted.
            if (!data.has(length)) return 0;
            m_current.append(reinterpret_cast<const char*>(data.p), length);
            ++m_owner.writes;
            return m_owner.acceptWrites;
        }

    private:
        FakePrintSpooler& m_owner;
        int m_id;
        std::string m_current;
    };

    RDP::IRdpPrintJob* CreatePrintJob(RDP::PrintJobType::xcode_enum type) override {
        log("CreatePrintJob " + std::to_string(type));
        // The request is logged before it is refused.
        if (!createJobs) return nullptr;
        return new Job(*this, ++m_jobs);
    }
    void DeletePrintJob(RDP::IRdpPrintJob* job) override {
        log("DeletePrintJob");
        delete job;
    }
    uint32_t GetUnivPrintingFileTypes() override { return 32; }
    int GetPrinterList() override { return 0; }

    void log(const std::string& s) { calls.push_back(s); }

    std::vector<std::string> calls;
    std::vector<std::string> documents;
    int writes = 0;
    bool createJobs = true;
    int acceptWrites = 1;
    int acceptDocuments = 1;

private:
    int m_jobs = 0;
};

}  // namespace qeltest
