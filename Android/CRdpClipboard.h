#pragma once
// CRdpClipboard: the Android clipboard over a Java clipboard object, text only. To the server it
// announces four text formats and sends whatever bytes the Java side produces for the format asked
// for; from the server it takes Unicode text, else ANSI text, and hands the bytes to Java. It
// converts nothing: the Java side makes and takes each format's bytes.
//
// Threads: the notifications (and their Java calls) on "clipboard_loop"; OnClientData and
// SendSelection on the Java thread of the natives, with no Java call; SetInstance and CleanUp on the
// thread of setClipboard or cleanUp. The client format list is guarded by m_listMutex.
#include <jni.h>

#include <mutex>

#include "Android/CJavaPeer.h"
#include "VChannel/Clipboard/IClipboard.h"

namespace RDP {

class CRdpClipboard : public IClipboard {
public:
    static const unsigned CF_TEXT = 1;
    static const unsigned CF_OEMTEXT = 7;
    static const unsigned CF_UNICODETEXT = 13;
    static const unsigned CF_LOCALE = 16;
    static const unsigned kClientListSize = 144;

    CRdpClipboard();
    ~CRdpClipboard() override;

    // Takes the Java clipboard (replacing any earlier one) and looks its methods up.
    bool SetInstance(jobject clipboard);
    void CleanUp();
    // The device's clipboard changed: the four text formats are announced (and kept for every later
    // connection's first list). The send result.
    int OnClientData();

    int OnMonitorReady() override;
    int OnInitiallFormats() override;
    // Tells Java the format about to be asked for (13, 1, or 0 for none) and asks for it.
    int OnFormatList(CClipboardFormats& serverList) override;
    int GetClientSelection(unsigned formatId) override;
    int OnSelection(const RdpReader* data, unsigned length) override;
    void ClearFormatList() override {}
    int OnFormatListFailed() override { return 1; }
    int SendFormatListFailed() override { return 1; }
    int GetServerSelection(unsigned) override { return 1; }
    int OnSelectionFailed() override { return 1; }
    int SendSelectionFailed() override { return 1; }
    int OnFileContentsFailed(unsigned) override { return 1; }
    int SendFileContentsFailed(unsigned) override { return 1; }
    int OnFileSize(unsigned, RdpReader*) override { return 1; }
    int GetClientFileSize(unsigned, unsigned) override { return 1; }
    int GetServerFileSize(unsigned, unsigned) override { return 1; }
    int SendFileSize(unsigned, RdpReader*) override { return 1; }
    int OnFileContents(unsigned, RdpReader*, unsigned) override { return 1; }
    int GetServerFileContents(unsigned, unsigned, unsigned, unsigned, unsigned) override { return 1; }
    int GetClientFileContents(unsigned, unsigned, unsigned, unsigned, unsigned) override { return 1; }
    int SendFileContents(unsigned, RdpReader*, unsigned) override { return 1; }

protected:
    // The Java side's methods; tests stand in for them.
    virtual void JavaSetDataType(int formatId);
    virtual void JavaSetData(const unsigned char* data, unsigned length);
    virtual void JavaOnHandShake();
    // Whether Java took the call (an object set, no exception): its answer comes through SendSelection.
    virtual bool JavaCopyData(int formatId);

private:
    bool CallVoid(unsigned method, jint argument, bool withArgument);

    CJavaPeer m_peer;
    std::mutex m_listMutex;
    CClipboardFormats m_clientList;  // guarded by m_listMutex
};

}  // namespace RDP

extern RDP::CRdpClipboard g_clipboard;
