/*
 * Spools the documents of a print job into one file and tells a Java print object about them. The
 * first WriteData of a document opens the file and later ones append. InitJobDetails then ends the
 * description and PrintFile a printable document, both closing the file through EndDocument. A
 * document that passes its limit becomes Dropped: its further writes are accepted and discarded,
 * and the failure shows when the document is ended.
 */
#include "Android/CAndroidPrintSpooler.h"

#include <fcntl.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <new>

#include "Android/AndroidString.h"
#include "Android/BindingLog.h"
#include "Android/JNIHelpers.h"
#include "Android/JavaCalls.h"
#include "RDPHelpers/ConfigFile.h"
#include "RDPHelpers/UPIniFileReader.h"
#include "Utils/RdpString.h"

namespace RDP {

namespace {

// Indexes into kMethods, so both must keep the same order.
enum Method { DoPrint, DoPrintJobStarted, SetPrintJobAttributes };

constexpr JavaMethodSpec kMethods[] = {
    {"doPrint", "()V"},
    {"doPrintJobStartedMsg", "()V"},
    {"setPrintJobAttributes", "(Ljava/lang/String;IIIII)V"},
};

const char kSpoolFileName[] = "temp.pdf";

static_assert(CAndroidPrintSpooler::kDescriptionLimit <= kCfgMaxLine, "a description that fits is read whole");

void ClearException(JNIEnv* env) {
    if (env->ExceptionCheck()) env->ExceptionClear();
}

}  // namespace

CAndroidPrintSpooler::CAndroidPrintSpooler() : m_peer(kMethods, sizeof kMethods / sizeof kMethods[0]) {}

bool CAndroidPrintSpooler::SetInstance(JNIEnv* env, jobject printObject) { return m_peer.Set(env, printObject); }

bool CAndroidPrintSpooler::SetPath(const char* directory) {
    // Both are cleared first, so a refused directory leaves an empty spool path, which
    // StartDocument turns into a failure.
    std::memset(m_directory, 0, sizeof(m_directory));
    std::memset(m_spoolPath, 0, sizeof(m_spoolPath));
    const size_t length = directory ? strnlen(directory, kPathSize) : 0;
    // The sizeof is 9 with the terminator, so the directory may have at most 2039 characters.
    // strnlen stops at 2048, which fails here too.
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
        // A Java exception left pending would make later JNI calls on this thread invalid.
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
    // The server's bytes: UTF-16 through the helper, never as (modified) UTF-8.
    jstring javaName = NewJavaString(env, info.Name);
    if (javaName) {
        env->CallVoidMethod(peer, id, javaName, static_cast<jint>(info.HorizontalResolution),
                            static_cast<jint>(info.VerticalResolution), static_cast<jint>(info.Orientation),
                            static_cast<jint>(info.PaperSize), static_cast<jint>(info.Color));
        env->DeleteLocalRef(javaName);
    }
    // Deleting a local reference is allowed while an exception is pending, so one clearing here
    // serves both paths.
    ClearException(env);
    env->DeleteLocalRef(peer);
}

void CAndroidPrintSpooler::Print() { CallVoid(DoPrint); }

uint64_t CAndroidPrintSpooler::FreeSpace(int fd) const {
    struct statfs64 space;
    // The largest value never lowers the limit in StartDocument, so the configured one stands.
    if (fstatfs64(fd, &space) != 0) return UINT64_MAX;
    // Both factors are widened before multiplying, so the product is not cut to 32 bits.
    return static_cast<uint64_t>(space.f_bsize) * static_cast<uint64_t>(space.f_bavail);
}

CAndroidPrintJob::CAndroidPrintJob(CAndroidPrintSpooler& spooler) : m_spooler(spooler) { m_spooler.JobStarted(); }

CAndroidPrintJob::~CAndroidPrintJob() {
    // Only an open document has a descriptor; in the other two states m_fd is -1.
    if (m_document == Document::Open) DropDocument();
}

bool CAndroidPrintJob::StartDocument() {
    const char* path = m_spooler.getSpoolPath();
    if (!path[0]) return false;
    // Whatever has the spool file's name goes, a link included (not its target); the file is then
    // made anew, so nothing another party placed there is ever written.
    if (unlink(path) != 0 && errno != ENOENT) {
        BindingLogInfo("CAndroidPrintJob: the old spool file cannot be removed (errno %d)", errno);
        return false;
    }
    // O_EXCL makes the open fail if the name has come back since the unlink. Reading is needed as
    // well as writing because InitJobDetails reads the description through this descriptor.
    m_fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0) {
        BindingLogInfo("CAndroidPrintJob: the spool file cannot be made (errno %d)", errno);
        return false;
    }
    m_document = Document::Open;
    m_size = 0;
    // Until InitJobDetails has run, the document is the description and gets 64 KiB; later ones
    // get the spooler's limit, 128 MiB by default.
    m_limit = m_described ? m_spooler.getDocumentLimit() : CAndroidPrintSpooler::kDescriptionLimit;
    const uint64_t free = m_spooler.FreeSpace(m_fd);  // measured with the old spool file gone
    if (free < m_limit) m_limit = free;
    return true;
}

void CAndroidPrintJob::DropDocument() {
    // Emptied through our own descriptor first: the space comes back even if the name has moved.
    if (ftruncate(m_fd, 0) != 0) BindingLogInfo("CAndroidPrintJob: the spool file cannot be emptied (errno %d)", errno);
    close(m_fd);
    m_fd = -1;
    unlink(m_spooler.getSpoolPath());
    // Stays so until EndDocument, so the rest of this document cannot start a new file halfway
    // through.
    m_document = Document::Dropped;
}

bool CAndroidPrintJob::EndDocument() {
    const bool open = m_document == Document::Open;
    // close runs only for an open document, and its failure counts as an incomplete one, since a
    // write error may surface only there.
    const bool closed = open && close(m_fd) == 0;
    m_fd = -1;
    // Reset on every path, so the next WriteData starts a new document.
    m_document = Document::None;
    return open && closed;
}

int CAndroidPrintJob::WriteData(const RdpReader& data, unsigned length) {
    if (!data.has(length)) return 0;
    if (m_document == Document::None && !StartDocument()) return 0;
    // Reported as success so that the connection goes on.
    if (m_document == Document::Dropped) return 1;
    // m_size never exceeds m_limit, so the subtraction cannot wrap, as a sum might. With a limit
    // of 65536 and 65000 bytes written, 536 more fit and 537 drop the document.
    if (length > m_limit - m_size) {
        BindingLogInfo("CAndroidPrintJob: a document passed its limit of %llu bytes and is dropped",
                       static_cast<unsigned long long>(m_limit));
        DropDocument();
        return 1;
    }
    size_t done = 0;
    while (done < length) {
        const ssize_t n = write(m_fd, data.p + done, length - done);
        // Interrupted before anything was written: the same bytes are tried again. A short write
        // also goes round the loop, from the new offset.
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            BindingLogInfo("CAndroidPrintJob: the spool file cannot be written (errno %d)", n < 0 ? errno : 0);
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    m_size += length;
    return 1;
}

int CAndroidPrintJob::InitJobDetails() {
    // Set before the checks, so even after a failed description the next document is treated as a
    // printable one.
    m_described = true;
    if (m_document != Document::Open || m_size > CAndroidPrintSpooler::kDescriptionLimit) {
        BindingLogInfo("CAndroidPrintJob: the job description was dropped or too large");
        EndDocument();
        return 0;
    }
    // Read back through the descriptor that wrote it: exactly the bytes the server sent.
    RDPHelpers::UPIniDocumentInfo info;  // attributes the description lacks reach Java as 0
    int read = -1;
    // The duplicate shares its file offset with m_fd, so rewinding m_fd rewinds it too. fclose
    // then closes only the duplicate, and m_fd is left for EndDocument.
    const int copy = lseek(m_fd, 0, SEEK_SET) == 0 ? dup(m_fd) : -1;
    if (FILE* file = copy >= 0 ? fdopen(copy, "r") : nullptr) {
        read = RDPHelpers::UPIniFileReader_GetDocumentInfo(file, info);
        std::fclose(file);
    } else if (copy >= 0) {
        // Without a stream nothing else owns the duplicate.
        close(copy);
    }
    EndDocument();
    // Still -1 when the rewind, the duplicate or the stream failed.
    if (read <= 0) {
        BindingLogInfo("CAndroidPrintJob: the job description could not be read (%d)", read);
        return 0;
    }
    m_spooler.SetJobAttributes(info);
    return 1;
}

int CAndroidPrintJob::PrintFile(unsigned documentIndex) {
    // The file is closed before Java is asked to print it. A document with no writes at all also
    // fails here.
    if (!EndDocument()) {
        BindingLogInfo("CAndroidPrintJob: document %u failed and is not printed", documentIndex);
        return 0;
    }
    m_spooler.Print();
    return 1;
}

}  // namespace RDP
