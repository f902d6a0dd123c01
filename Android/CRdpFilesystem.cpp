/*
 * Releases the drive's global Java reference; a repeated CleanUp finds null and returns.
 */
#include "Android/CRdpFilesystem.h"

#include "Android/JNIHelpers.h"

namespace RDP {

void CRdpFilesystem::CleanUp() {
    if (!m_javaPeer) return;
    if (JNIEnv* env = GetEnv()) env->DeleteGlobalRef(m_javaPeer);
    m_javaPeer = nullptr;
}

}  // namespace RDP
