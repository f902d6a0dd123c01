// Probe natives of com.qel.client.tests.ChannelAdaptersTest: the process's channel adapters (the ones
// the RDP6 natives configure) joined to a channel over a recording connection, and the adapters'
// engine-side calls, so that what reaches the Java peers and what goes to the server can be checked
// from Java.
#include <jni.h>

#include <memory>
#include <string>
#include <vector>

#include "Android/AndroidString.h"
#include "Android/CAndroidPrintSpooler.h"
#include "Android/CRdpAndroidSound.h"
#include "Android/CRdpClipboard.h"
#include "Android/CRdpVirtualDevice.h"
#include "Android/CSeamlessManager.h"
#include "Android/JNIHelpers.h"
#include "Session/Settings/CRdpAdvancedSettings.h"
#include "Session/CRdpConnecter.h"
#include "VChannel/Clipboard/CClipboardVChannel.h"
#include "VChannel/Sound/CSoundVChannel.h"
#include "tests/VChannel/ChannelHarness.h"

#define PROBE(ret, name) extern "C" JNIEXPORT ret JNICALL Java_com_qel_client_tests_ChannelAdaptersTest_##name

namespace {

struct Wire {
    qeltest::ChannelHarness h;
    std::unique_ptr<RDP::CVChannel> channel;
};
std::unique_ptr<Wire> g_wire;

std::vector<unsigned char> Bytes(JNIEnv* env, jbyteArray array) {
    std::vector<unsigned char> out(array ? static_cast<size_t>(env->GetArrayLength(array)) : 0);
    if (!out.empty()) env->GetByteArrayRegion(array, 0, static_cast<jsize>(out.size()), reinterpret_cast<jbyte*>(out.data()));
    return out;
}

jbyteArray ToJava(JNIEnv* env, const std::vector<unsigned char>& bytes) {
    jbyteArray out = env->NewByteArray(static_cast<jsize>(bytes.size()));
    if (out) env->SetByteArrayRegion(out, 0, static_cast<jsize>(bytes.size()), reinterpret_cast<const jbyte*>(bytes.data()));
    return out;
}

}  // namespace

// 0: the clipboard channel with g_clipboard; 1: the sound channel with g_sound.
PROBE(jboolean, wire)(JNIEnv*, jclass, jint which) {
    g_wire.reset();
    auto wire = std::make_unique<Wire>();
    if (which == 0) {
        auto channel = std::make_unique<RDP::VChannel::CClipboardVChannel>(&wire->h.connecter);
        wire->h.Join(*channel);
        channel->setPlatformManager(g_clipboard);
        wire->channel = std::move(channel);
    } else {
        auto channel = std::make_unique<RDP::VChannel::CSoundVChannel>(&wire->h.connecter);
        wire->h.Join(*channel);
        channel->setPlatformManager(&g_sound);
        wire->channel = std::move(channel);
    }
    g_wire = std::move(wire);
    return JNI_TRUE;
}

PROBE(void, unwire)(JNIEnv*, jclass) { g_wire.reset(); }

PROBE(jint, deliver)(JNIEnv* env, jclass, jbyteArray message) {
    if (!g_wire) return -1;
    return qeltest::Deliver(*g_wire->channel, Bytes(env, message));
}

// The messages the channel sent since the last call.
PROBE(jobjectArray, sent)(JNIEnv* env, jclass) {
    if (!g_wire) return nullptr;
    const std::vector<qeltest::Bytes> messages = g_wire->h.messages();
    g_wire->h.socket.clear();
    jclass arrayClass = env->FindClass("[B");
    jobjectArray out = env->NewObjectArray(static_cast<jsize>(messages.size()), arrayClass, nullptr);
    for (size_t i = 0; out && i < messages.size(); ++i) {
        jbyteArray m = ToJava(env, messages[i]);
        env->SetObjectArrayElement(out, static_cast<jsize>(i), m);
        env->DeleteLocalRef(m);
    }
    env->DeleteLocalRef(arrayClass);
    return out;
}

PROBE(jint, startFlags)(JNIEnv*, jclass, jint flags) {
    return static_cast<jint>(RDP::g_rdpSM.Initialize(static_cast<unsigned>(flags)));
}

PROBE(jint, startUrl)(JNIEnv* env, jclass, jobject url) {
    AndroidString storage(env, url);
    RDP::RdpString text;
    text.setFromPlatformString(&storage);
    return RDP::g_rdpSM.StartUrl(text, 1);
}

// {result, name length, exact match, '*' count in the name}
PROBE(jintArray, defaultPrinter)(JNIEnv* env, jclass) {
    RDP::tagRdpDefaultPrinterInfo info;
    const int result = RDP::g_rdpSM.GetDefaultPrinterInfo(info);
    const jint values[] = {result, static_cast<jint>(info.nameLength), static_cast<jint>(info.exactMatch)};
    jintArray out = env->NewIntArray(3);
    if (out) env->SetIntArrayRegion(out, 0, 3, values);
    return out;
}

// One universal print job of the given documents, as the printer channel runs it: each document's
// bytes are written, then the first is read as the job description and every later one printed.
// The result of each read or print.
PROBE(jintArray, printJob)(JNIEnv* env, jclass, jobjectArray documents) {
    RDP::IRdpPrintJob* job = RDP::g_PrintSpooler.CreatePrintJob(RDP::PrintJobType::Universal);
    if (!job) return nullptr;
    const jsize n = env->GetArrayLength(documents);
    std::vector<jint> results;
    for (jsize i = 0; i < n; ++i) {
        auto document = static_cast<jbyteArray>(env->GetObjectArrayElement(documents, i));
        std::vector<unsigned char> bytes = Bytes(env, document);
        env->DeleteLocalRef(document);
        RdpBuffer data(bytes.data(), bytes.size());
        job->WriteData(data, static_cast<unsigned>(bytes.size()));
        results.push_back(i == 0 ? job->InitJobDetails() : job->PrintFile(static_cast<unsigned>(i)));
    }
    RDP::g_PrintSpooler.DeletePrintJob(job);
    jintArray out = env->NewIntArray(static_cast<jsize>(results.size()));
    if (out) env->SetIntArrayRegion(out, 0, static_cast<jsize>(results.size()), results.data());
    return out;
}

PROBE(jstring, spoolPath)(JNIEnv* env, jclass) { return env->NewStringUTF(RDP::g_PrintSpooler.getSpoolPath()); }

// "held root": whether the connection's settings hold the device manager, and its drive's root.
PROBE(jstring, deviceManager)(JNIEnv* env, jclass) {
    RDP::CRdpConnecter* connecter = GetRDPConn();
    const bool held = connecter && connecter->getRdpSettings().getRdpAdvancedSettings().getDeviceManager() ==
                                       static_cast<RDP::IVirtualDevice*>(&g_virtualDeviceMgr);
    const std::string text = std::string(held ? "held " : "not-held ") + g_virtualDeviceMgr.getRootDir().ToUtf8();
    return env->NewStringUTF(text.c_str());
}

// The process's connection as a session gone active with its seamless channel, whose server side has
// not started (as every session is until the server's start reply): what the seamless natives meet.
PROBE(jboolean, activeSeamlessSession)(JNIEnv*, jclass) {
    RDP::CRdpConnecter* connecter = GetRDPConn();
    if (!connecter) return JNI_FALSE;
    connecter->InitChannels();
    connecter->setInitialized(1);
    return connecter->getSeamlessChannel() ? JNI_TRUE : JNI_FALSE;
}
