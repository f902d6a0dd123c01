#pragma once
// CRdpFilesystem: the phone's redirected drive: the engine's drive over the directory the Java
// side chose, announced to the server as "sdcard".
//
// Threads: as the engine's drive ("rdpdr_loop"); CleanUp on the thread that deletes it.
#include <jni.h>

#include "VChannel/Drive/IFileSystem.h"

namespace RDP {

class CRdpFilesystem : public IFileSystem {
public:
    CRdpFilesystem(IVirtualDevice* manager, const RdpString& root) : IFileSystem(manager, root) {}
    ~CRdpFilesystem() override { CleanUp(); }

    // DEVICE_ANNOUNCE: a file system named "sdcard", no device data.
    int SerializeInfo(RdpBuffer* cursor, unsigned* size) override {
        return WriteDriveAnnounce(cursor, size, GetID(), "sdcard");
    }
    // Drops the Java reference, which nothing sets at present.
    void CleanUp();

private:
    jobject m_javaPeer = nullptr;
};

}  // namespace RDP
