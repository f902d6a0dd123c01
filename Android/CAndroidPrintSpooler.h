#pragma once
// CAndroidPrintSpooler and CAndroidPrintJob: universal printing on the device. Every document of a
// job is spooled into one file, the spool directory followed by "temp.pdf"; the first document is the
// job description, whose attributes go to the Java print object, and every later one is handed to
// Java for printing once complete. The process has one spooler, g_PrintSpooler, which keeps its Java
// object across sessions.
//
// Threads: jobs are made, used and deleted on "pp_loop"; SetInstance and SetPath run on the Java
// thread of setPrintSpooler before the session starts. The peer has its own lock.
#include <jni.h>

#include "Android/CJavaPeer.h"
#include "VChannel/UniversalPrinter/IRdpPrintSpooler.h"

namespace RDPHelpers {
struct UPIniDocumentInfo;
}

namespace RDP {

class CAndroidPrintSpooler : public IRdpPrintSpooler {
public:
    static const unsigned kPathSize = 2048;
    static const uint32_t kFileTypes = 32;
    // A description is a few short texts and numbers: 64 KiB is generous, and keeps every line of
    // one that fits within what the description reader reads whole.
    static const uint32_t kDescriptionLimit = 64 * 1024;
    // Far above an ordinary print document, which the phone still has to render.
    static const uint64_t kDefaultDocumentLimit = 128ull << 20;

    CAndroidPrintSpooler();
    ~CAndroidPrintSpooler() override = default;

    bool SetInstance(JNIEnv* env, jobject printObject);
    void CleanUp(JNIEnv* env) { m_peer.Clear(env); }
    // The spool directory, given with its trailing '/'. False, and no spool file (every write then
    // fails), when the directory and "temp.pdf" do not fit the path buffer.
    bool SetPath(const char* directory);
    // The same from a Java AndroidString.
    bool SetPath(JNIEnv* env, jobject directory);
    const char* getSpoolPath() const { return m_spoolPath; }
    // Bytes a printable document may spool.
    void setDocumentLimit(uint64_t bytes) { m_documentLimit = bytes; }
    uint64_t getDocumentLimit() const { return m_documentLimit; }

    IRdpPrintJob* CreatePrintJob(PrintJobType::xcode_enum type) override;
    void DeletePrintJob(IRdpPrintJob* job) override;
    uint32_t GetUnivPrintingFileTypes() override { return kFileTypes; }
    int GetPrinterList() override { return 0; }

    // The Java side of a job: doPrintJobStartedMsg, setPrintJobAttributes(Name, HorizontalResolution,
    // VerticalResolution, Orientation, PaperSize, Color) and doPrint.
    virtual void JobStarted();
    virtual void SetJobAttributes(const RDPHelpers::UPIniDocumentInfo& info);
    virtual void Print();
    // Bytes free to us on the file system of the open spool file fd; UINT64_MAX when unknown.
    virtual uint64_t FreeSpace(int fd) const;

private:
    // A void Java method without arguments; nothing without a peer.
    void CallVoid(unsigned method);

    CJavaPeer m_peer;
    char m_directory[kPathSize] = {};
    char m_spoolPath[kPathSize] = {};
    uint64_t m_documentLimit = kDefaultDocumentLimit;
};

class CAndroidPrintJob : public IRdpPrintJob {
public:
    explicit CAndroidPrintJob(CAndroidPrintSpooler& spooler);
    // A document left unfinished is deleted.
    ~CAndroidPrintJob() override;
    CAndroidPrintJob(const CAndroidPrintJob&) = delete;
    CAndroidPrintJob& operator=(const CAndroidPrintJob&) = delete;

    // Reads the description from the spool file; its attributes go to Java, absent ones as 0. 0 when
    // it cannot be read or was larger than kDescriptionLimit (the server is told the document failed).
    int InitJobDetails() override;
    // Java prints the spool file; 1. 0, and nothing printed, for a document that was dropped.
    int PrintFile(unsigned documentIndex) override;
    // The first write of a document creates the spool file anew, later ones append. 0 when the spool
    // file cannot be made or written (the connection ends); a document past its limit is dropped.
    int WriteData(const RdpReader& data, unsigned length) override;

private:
    enum class Document { None, Open, Dropped };

    bool StartDocument();
    void DropDocument();
    // Closes the document; true when it is complete in the spool file.
    bool EndDocument();

    CAndroidPrintSpooler& m_spooler;
    Document m_document = Document::None;
    int m_fd = -1;
    uint64_t m_size = 0;
    uint64_t m_limit = 0;
    bool m_described = false;  // the description has been read: later documents are printable ones
};

extern CAndroidPrintSpooler g_PrintSpooler;

}  // namespace RDP
