/*
 * Holds the option setters that do more than store a value, and the step that settles the options
 * when a connection starts. Several setters share one flags word, so each changes only its own
 * bits. FinaliseSettings works in a fixed order: minimum size, work area, auto-fit square, scaling
 * to the surface limit, width alignment.
 */
#include "Session/Settings/CRdpAdvancedSettings.h"

#include "Session/IRdpEventHandler.h"

namespace RDP {

CRdpAdvancedSettings::CRdpAdvancedSettings() { setEventHandler(nullptr); }

void CRdpAdvancedSettings::setEventHandler(IRdpEventHandler* handler) {
    m_eventHandler = handler ? handler : IRdpEventHandler::GetDefault();
}

void CRdpAdvancedSettings::setKeyboardLayout(int layout) {
    // Only the low word is compared, so 0x00010411 also selects Japanese and its high word is
    // replaced.
    if ((layout & 0xFFFF) == 0x411) {
        m_keyboardLayout = static_cast<int>(0xE0010411u);
        m_keyboardType = 7;
        m_keyboardSubtype = 2;
        m_keyboardFunctionKeys = 12;
        m_imeFileName = "null";
        return;
    }
    // Type and subtype are reset too, so nothing of an earlier Japanese choice stays in them.
    m_keyboardLayout = layout;
    m_keyboardType = 4;
    m_keyboardSubtype = 0;
    m_keyboardFunctionKeys = 12;
}

void CRdpAdvancedSettings::setCompression(int on) {
    if (on) {
        m_infoFlags |= kInfoCompression;
    } else {
        m_infoFlags &= ~kInfoCompression;
    }
}

void CRdpAdvancedSettings::setAudioPlaybackMode(AudioPlayback::xcode_enum mode) {
    // Clearing both audio bits first keeps NoAudio from surviving a change to LeaveOnServer.
    m_infoFlags = (m_infoFlags & ~kInfoAudioMask) | (static_cast<uint32_t>(mode) & kInfoAudioMask);
}

void CRdpAdvancedSettings::DisableAudioInputRedirection(int disable) {
    if (disable) {
        m_infoFlags &= ~kInfoAudioCapture;
    } else {
        m_infoFlags |= kInfoAudioCapture;
    }
}

void CRdpAdvancedSettings::DisableSmartCardPin(int disable) {
    if (disable) {
        m_infoFlags &= ~kInfoSmartCardPin;
    } else {
        m_infoFlags |= kInfoSmartCardPin;
    }
}

void CRdpAdvancedSettings::FinaliseSettings() {
    unsigned width = m_desktopWidth;
    unsigned height = m_desktopHeight;
    if (width < kMinDesktopSize) width = kMinDesktopSize;
    if (height < kMinDesktopSize) height = kMinDesktopSize;
    // The work area keeps the size the user asked for, before the adjustments below.
    if (m_workAreaWidth == 0) m_workAreaWidth = width;
    // Zero means not set; once filled, the value is kept by later runs.
    if (m_workAreaHeight == 0) m_workAreaHeight = height;
    if (isDesktopSessionOnly()) {
        m_autoFit = 0;
    } else if (m_autoFit) {
        // Auto-fit asks for a square of the longer side: 1280x800 becomes 1280x1280.
        const unsigned side = width > height ? width : height;
        width = side;
        height = side;
    }
    // Both sides may reach kMaxDesktopSize, their product not: a desktop no surface can hold is
    // asked for at the largest size of the same shape that one can.
    if (!ImageFits(width, height, 4, kMaxImageBytes)) {
        // The scale counts in 1/1024 steps, the same for both sides: 8192x8192 ends at 512, giving
        // 4096x4096.
        unsigned scale = 1024;
        while (scale > 1 && !ImageFits(uint64_t{width} * scale / 1024, uint64_t{height} * scale / 1024, 4, kMaxImageBytes))
            --scale;
        width = static_cast<unsigned>(uint64_t{width} * scale / 1024);
        height = static_cast<unsigned>(uint64_t{height} * scale / 1024);
    }
    // Rounds down to a multiple of 4, 1366 to 1364; coming last, it also aligns a scaled width and
    // cannot exceed the limit again.
    width &= ~3u;
    m_desktopWidth = width;
    m_desktopHeight = height;
    // For Japanese, 0xE0010411 gives the locale 0x0411.
    if (m_keyboardInputLocale == -1) m_keyboardInputLocale = m_keyboardLayout & 0xFFFF;
}

}  // namespace RDP
