// Probe natives of com.qel.client.testsupport.SessionProbe: what a test or the Java application
// needs of a session beyond the RDP6 natives. A session without static channels (the recordings the
// scripted server replays were made without), a recording of the plaintext the client sends
// (after TLS, before encryption by it), as the host driver's --record-sent keeps it, and the phone's
// transport driven as the engine drives it, without a session, for its own answers.
#include <fcntl.h>
#include <jni.h>
#include <sys/stat.h>
#include <unistd.h>

#include <mutex>
#include <string>
#include <vector>

#include "Android/CRdpSocket.h"
#include "Android/JNIHelpers.h"
#include "Session/CRdpConnecter.h"
#include "Session/IRdpSocket.h"
#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/Settings/CRdpSettings.h"

#define PROBE(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_qel_client_testsupport_SessionProbe_##name

namespace {

// The connection's transport with every byte it sends written to a file. It holds credentials: the
// file is the user's alone.
class CSentRecorder : public RDP::IRdpSocket {
public:
    bool Open(const std::string& path, RDP::IRdpSocket* inner) {
        std::lock_guard<std::mutex> hold(m_lock);
        if (m_fd >= 0) close(m_fd);
        m_fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // An existing file keeps its mode through O_CREAT: make it private all the same.
        if (m_fd >= 0 && fchmod(m_fd, 0600) != 0) {
            close(m_fd);
            m_fd = -1;
        }
        m_inner = inner;
        return m_fd >= 0;
    }

    int IsConnected() const override { return m_inner->IsConnected(); }
    int getLocalIPType() override { return m_inner->getLocalIPType(); }
    RDP::RdpString getLocalIPString() override { return m_inner->getLocalIPString(); }
    RDP::RdpString getLocalHostName() override { return m_inner->getLocalHostName(); }
    RDP::RdpString getMACAddress() override { return m_inner->getMACAddress(); }
    int getLocalPort() override { return m_inner->getLocalPort(); }
    int Send(const RdpReader* data, unsigned length) override {
        const int n = m_inner->Send(data, length);
        if (n > 0) {
            std::lock_guard<std::mutex> hold(m_lock);
            if (m_fd >= 0 && write(m_fd, data->p, static_cast<size_t>(n)) != n) {
                close(m_fd);
                m_fd = -1;
            }
        }
        return n;
    }
    int Receive(const RdpBuffer* buffer, unsigned length) override { return m_inner->Receive(buffer, length); }
    int CloseSocket() override { return m_inner->CloseSocket(); }
    int Reconnect(RDP::RdpString server, unsigned short port) override { return m_inner->Reconnect(server, port); }
    int InitTLS() override { return m_inner->InitTLS(); }
    int AcquireTLSPublicKey(RdpReader& key) override { return m_inner->AcquireTLSPublicKey(key); }
    void ReleaseTLSPublicKey(RdpReader& key) override { m_inner->ReleaseTLSPublicKey(key); }
    int VerifyTLSCertificate() override { return m_inner->VerifyTLSCertificate(); }
    int GetTLSCertificate(std::vector<unsigned char>& der) override { return m_inner->GetTLSCertificate(der); }
    int GetTLSLastError() override { return m_inner->GetTLSLastError(); }

private:
    RDP::IRdpSocket* m_inner = nullptr;
    std::mutex m_lock;
    int m_fd = -1;  // guarded by m_lock
};

CSentRecorder g_recorder;

}  // namespace

// Turns the static channels off for the next connect; false without a connection.
PROBE(jboolean, withoutChannels)(JNIEnv*, jclass) {
    RDP::CRdpConnecter* connecter = GetRDPConn();
    if (!connecter) return JNI_FALSE;
    RDP::CRdpAdvancedSettings& advanced = connecter->getRdpSettings().getRdpAdvancedSettings();
    advanced.DisableClipboardRedirection(1);
    advanced.DisableDeviceRedirection(1);
    advanced.DisableSeamlessRedirection(1);
    advanced.DisableSoundRedirection(1);
    return JNI_TRUE;
}

// Records what the connection sends into path (mode 0600), through the transport setRdpSocket
// gave it; call between setRdpSocket and connect. False without a connection, transport or file.
PROBE(jboolean, recordSent)(JNIEnv* env, jclass, jstring path) {
    RDP::CRdpConnecter* connecter = GetRDPConn();
    if (!connecter || !path) return JNI_FALSE;
    RDP::IRdpSocket* inner = connecter->getSocket();
    if (!inner || inner == &g_recorder) return JNI_FALSE;
    const char* chars = env->GetStringUTFChars(path, nullptr);
    if (!chars) return JNI_FALSE;
    const std::string file(chars);
    env->ReleaseStringUTFChars(path, chars);
    if (!g_recorder.Open(file, inner)) return JNI_FALSE;
    connecter->setSocket(&g_recorder);
    return JNI_TRUE;
}

// The transport takes the socket of the Java peer setRdpSocket gave, as connect does.
PROBE(jboolean, attachTransport)(JNIEnv*, jclass) { return g_rdpSock.AttachNativeQELSocket() ? JNI_TRUE : JNI_FALSE; }

// TLS on the attached transport, as the engine starts it once the server selected it.
PROBE(jboolean, startTransportTls)(JNIEnv*, jclass) { return g_rdpSock.InitTLS() ? JNI_TRUE : JNI_FALSE; }

// One Send of `length` bytes through the transport: its answer as the engine reads it.
PROBE(jint, transportSend)(JNIEnv*, jclass, jint length) {
    if (length < 0) return -1;
    std::vector<unsigned char> bytes(static_cast<size_t>(length), 0x5A);
    const RdpReader data(bytes.data(), bytes.size());
    return g_rdpSock.Send(&data, static_cast<unsigned>(length));
}

// One Receive of at most `length` bytes through the transport (it blocks as the engine's read does):
// its answer as the engine reads it.
PROBE(jint, transportReceive)(JNIEnv*, jclass, jint length) {
    if (length <= 0) return -1;
    std::vector<unsigned char> bytes(static_cast<size_t>(length));
    RdpBuffer room(bytes.data(), bytes.size());
    return g_rdpSock.Receive(&room, static_cast<unsigned>(length));
}

// The engine's close of the transport.
PROBE(jboolean, closeTransport)(JNIEnv*, jclass) { return g_rdpSock.CloseSocket() ? JNI_TRUE : JNI_FALSE; }

// The engine's Reconnect of the transport, as after a redirection or a fallback: the peer's reconnect,
// then the attach of the socket it made.
PROBE(jboolean, reconnectTransport)(JNIEnv* env, jclass, jstring host, jint port) {
    if (!host) return JNI_FALSE;
    const char* chars = env->GetStringUTFChars(host, nullptr);
    if (!chars) return JNI_FALSE;
    RDP::RdpString server;
    server.setFromUtf8(chars);
    env->ReleaseStringUTFChars(host, chars);
    return g_rdpSock.Reconnect(server, static_cast<unsigned short>(port)) ? JNI_TRUE : JNI_FALSE;
}

// The address of the transport's running TLS connection record, 0 for none.
PROBE(jlong, transportRecord)(JNIEnv*, jclass) {
    return static_cast<jlong>(reinterpret_cast<intptr_t>(g_rdpSock.TlsRecord()));
}

// Native socket objects not deleted yet (live handles, and destroyed ones still held).
PROBE(jint, socketObjects)(JNIEnv*, jclass) { return static_cast<jint>(SockVarsCount()); }
