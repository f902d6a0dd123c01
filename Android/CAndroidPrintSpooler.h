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

    IRdpPrintJob* CreatePrintJob(PrintJobType::xcode_enum type) override;
    void DeletePrintJob(IRdpPrintJob* job) override;
    uint32_t GetUnivPrintingFileTypes() override { return kFileTypes; }
    int GetPrinterList() override { return 0; }

    // The Java side of a job: doPrintJobStartedMsg, setPrintJobAttributes(Name, HorizontalResolution,
    // VerticalResolution, Orientation, PaperSize, Color) and doPrint.
    virtual void JobStarted();
    virtual void SetJobAttributes(const RDPHelpers::UPIniDocumentInfo& info);
    virtual void Print();

private:
    // A void Java method without arguments; nothing without a peer.
    void CallVoid(unsigned method);

    CJavaPeer m_peer;
    char m_directory[kPathSize] = {};
    char m_spoolPath[kPathSize] = {};
};

class CAndroidPrintJob : public IRdpPrintJob {
public:
    explicit CAndroidPrintJob(CAndroidPrintSpooler& spooler);

    // Reads the description from the spool file; its attributes go to Java, absent ones as 0. 0 when
    // it cannot be read (the server is told the document failed).
    int InitJobDetails() override;
    // Java prints the spool file; 1.
    int PrintFile(unsigned documentIndex) override;
    // The first write of a document starts the spool file anew, later ones append.
    int WriteData(const RdpReader& data, unsigned length) override;

private:
    CAndroidPrintSpooler& m_spooler;
    bool m_append = false;
};

extern CAndroidPrintSpooler g_PrintSpooler;

}  // namespace RDP
