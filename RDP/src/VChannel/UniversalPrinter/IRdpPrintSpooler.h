#pragma once
// The platform print spooler of universal printing and its print jobs. A job is a run of documents:
// the first is the job description, every later one a printable file.
//
// Threads: called on "pp_loop" only.
#include <cstdint>

#include "Utils/RdpBuffer.h"

namespace RDP {

struct PrintJobType {
    enum xcode_enum : uint32_t { Universal = 1 };
};

class IRdpPrintJob {
public:
    // The first document (the job description) is complete; non-zero: accepted.
    virtual int InitJobDetails() = 0;
    // Document documentIndex (1, 2, ...) is complete; non-zero: handed to printing.
    virtual int PrintFile(unsigned documentIndex) = 0;
    // Appends length bytes of the current document from the cursor; non-zero: all written.
    virtual int WriteData(const RdpReader& data, unsigned length) = 0;
    virtual ~IRdpPrintJob() = default;
};

class IRdpPrintSpooler {
public:
    // A new job, or null.
    virtual IRdpPrintJob* CreatePrintJob(PrintJobType::xcode_enum type) = 0;
    // Destroys a job that CreatePrintJob made.
    virtual void DeletePrintJob(IRdpPrintJob* job) = 0;
    // The file types the device accepts, announced to the server as they are.
    virtual uint32_t GetUnivPrintingFileTypes() = 0;
    virtual int GetPrinterList() = 0;
    virtual ~IRdpPrintSpooler() = default;
};

}  // namespace RDP
