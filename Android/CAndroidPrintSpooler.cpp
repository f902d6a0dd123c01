#include "Android/CAndroidPrintSpooler.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "Android/AndroidString.h"
#include "Android/BindingLog.h"
#include "Android/JNIHelpers.h"
#include "RDPHelpers/UPIniFileReader.h"
#include "Utils/RdpString.h"

namespace RDP {

namespace {

enum Method { DoPrint, DoPrintJobStarted, SetPrintJobAttributes };

constexpr JavaMethodSpec kMethods[] = {
    {"doPrint", "()V"},
    {"doPrintJobStartedMsg", "()V"},
    {"setPrintJobAttributes", "(Ljava/lang/String;IIIII)V"},
};

const char kSpoolFileName[] = "temp.pdf";

void ClearException(JNIEnv* env) {
    if (env->ExceptionCheck()) env->ExceptionClear();
}

}  // namespace

CAndroidPrintSpooler::CAndroidPrintSpooler() : m_peer(kMethods, sizeof kMethods / sizeof kMethods[0]) {}

bool CAndroidPrintSpooler::SetInstance(JNIEnv* env, jobject printObject) { return m_peer.Set(env, printObject); }

bool CAndroidPrintSpooler::SetPath(const char* directory) {
    std::memset(m_directory, 0, sizeof(m_directory));
    std::memset(m_spoolPath, 0, sizeof(m_spoolPath));
    const size_t length = directory ? strnlen(directory, kPathSize) : 0;
    if (!directory || length + sizeof(kSpoolFileName) > kPathSize) {
        BindingLogInfo("CAndroidPrintSpooler: spool directory too long");
        return false;
    }
    std::memcpy(m_directory, directory, length);
    std::memcpy(m_spoolPath, directory, length);
    std::memcpy(m_spoolPath + length, kSpoolFileName, sizeof(kSpoolFileName));
    return true;
}

bool CAndroidPrintSpooler::SetPath(JNIEnv* env, jobject directory) {
    AndroidString storage(env, directory);
    RdpString text;
    text.setFromPlatformString(&storage);
    return SetPath(text.ToUtf8());
}

IRdpPrintJob* CAndroidPrintSpooler::CreatePrintJob(PrintJobType::xcode_enum) {
    return new (std::nothrow) CAndroidPrintJob(*this);
}

void CAndroidPrintSpooler::DeletePrintJob(IRdpPrintJob* job) { delete job; }

void CAndroidPrintSpooler::CallVoid(unsigned method) {
    JNIEnv* env = GetEnv();
    jmethodID id = nullptr;
    if (jobject peer = m_peer.Acquire(env, method, &id)) {
        env->CallVoidMethod(peer, id);
        ClearException(env);
        env->DeleteLocalRef(peer);
    }
}

void CAndroidPrintSpooler::JobStarted() { CallVoid(DoPrintJobStarted); }

void CAndroidPrintSpooler::SetJobAttributes(const RDPHelpers::UPIniDocumentInfo& info) {
    JNIEnv* env = GetEnv();
    jmethodID id = nullptr;
    jobject peer = m_peer.Acquire(env, SetPrintJobAttributes, &id);
    if (!peer) return;
    RdpString name(info.Name);
    jstring javaName = env->NewStringUTF(name.ToUtf8());
    if (javaName) {
        env->CallVoidMethod(peer, id, javaName, static_cast<jint>(info.HorizontalResolution),
                            static_cast<jint>(info.VerticalResolution), static_cast<jint>(info.Orientation),
                            static_cast<jint>(info.PaperSize), static_cast<jint>(info.Color));
        env->DeleteLocalRef(javaName);
    }
    ClearException(env);
    env->DeleteLocalRef(peer);
}

void CAndroidPrintSpooler::Print() { CallVoid(DoPrint); }

CAndroidPrintJob::CAndroidPrintJob(CAndroidPrintSpooler& spooler) : m_spooler(spooler) { m_spooler.JobStarted(); }

int CAndroidPrintJob::WriteData(const RdpReader& data, unsigned length) {
    const char* path = m_spooler.getSpoolPath();
    const bool append = m_append;
    m_append = true;
    if (!path[0] || !data.has(length)) return 0;
    FILE* file = std::fopen(path, append ? "ab" : "wb");
    if (!file) return 0;
    size_t done = 0;
    while (done < length) {
        const size_t n = std::fwrite(data.p + done, 1, length - done, file);
        if (n == 0) break;
        done += n;
    }
    const bool closed = std::fclose(file) == 0;
    return done == length && closed ? 1 : 0;
}

int CAndroidPrintJob::InitJobDetails() {
    m_append = false;
    RDPHelpers::UPIniDocumentInfo info;  // attributes the description lacks reach Java as 0
    const int read = RDPHelpers::UPIniFileReader_GetDocumentInfo(m_spooler.getSpoolPath(), info);
    if (read <= 0) {
        BindingLogInfo("CAndroidPrintJob: the job description could not be read (%d)", read);
        return 0;
    }
    m_spooler.SetJobAttributes(info);
    return 1;
}

int CAndroidPrintJob::PrintFile(unsigned) {
    m_spooler.Print();
    m_append = false;
    return 1;
}

}  // namespace RDP
