// The test build's stall hook: a send stopped where a descheduled thread would stop, after it read the
// descriptor number: in the kernel's send (a plain connection) or in the TLS write (under its record's
// lock). The library's own calls of send and SSL_write in this build come here (linked with
// --wrap, so the JVM and the other libraries keep theirs); unarmed, they go straight on.
#include <jni.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <chrono>

#include "tests/TestSupport/StallGate.h"

namespace {

qeltest::StallGate<> g_stall;

}  // namespace

extern "C" {
ssize_t __real_send(int fd, const void* data, size_t size, int flags);
int __real_SSL_write(SSL* ssl, const void* data, int size);

ssize_t __wrap_send(int fd, const void* data, size_t size, int flags) {
    g_stall.Pass();
    return __real_send(fd, data, size, flags);
}

int __wrap_SSL_write(SSL* ssl, const void* data, int size) {
    g_stall.Pass();
    return __real_SSL_write(ssl, data, size);
}

// The next send the library makes stops until releaseSend.
JNIEXPORT void JNICALL Java_com_qel_client_testsupport_SessionProbe_stallNextSend(JNIEnv*, jclass) { g_stall.Arm(); }

// Whether a send stopped within the seconds given.
JNIEXPORT jboolean JNICALL Java_com_qel_client_testsupport_SessionProbe_awaitSendStalled(JNIEnv*, jclass, jint seconds) {
    return g_stall.WaitInside(std::chrono::seconds(seconds)) ? JNI_TRUE : JNI_FALSE;
}

JNIEXPORT void JNICALL Java_com_qel_client_testsupport_SessionProbe_releaseSend(JNIEnv*, jclass) { g_stall.Release(); }
}  // extern "C"
