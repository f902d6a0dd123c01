/*
 * Turns plain application choices into protocol bits, performance flags and calls on the advanced
 * settings. The first two functions only compute a value; the Apply functions write into the
 * object they are given, and a setting they skip keeps its earlier value.
 */
#include "Android/RDP6Settings.h"

#include "Android/RDP6ChannelNatives.h"
#include "Session/CRdpSettings.h"

uint32_t RequestedProtocols(bool nla) {
    using P = RDP::CRdpSecuredSettings;
    return nla ? (P::ProtocolSsl | P::ProtocolHybrid | P::ProtocolHybridEx) : P::ProtocolSsl;
}

// Some bits turn a feature on and others turn one off, so 0 does not mean everything off: all
// choices false give 0x00F, all true give 0x180.
int PerformanceFlags(const ExperienceChoices& c) {
    int flags = 0;
    if (!(c.wallpaper && c.wallpaperAllowed)) flags |= 0x001;  // no wallpaper
    if (c.fontSmoothing) flags |= 0x080;
    if (!c.menuAnimations) flags |= 0x004;
    if (c.composition) flags |= 0x100;
    if (!c.fullWindowDrag) flags |= 0x002;
    if (!c.themes) flags |= 0x008;
    return flags;
}

void ApplyCodecMode(RDP::CRdpAdvancedSettings& advanced, int mode) {
    if (mode == 1) {
        advanced.setSupportedBitmapCodecs(1);
    } else if (mode == 2) {
        // Only this mode sets the depth; a later call with another mode leaves it at 32.
        advanced.setColorDepth(32);
        advanced.setSupportedBitmapCodecs(3);
    } else {
        advanced.setSupportedBitmapCodecs(0);
    }
}

void ApplyAudioMode(RDP::CRdpAdvancedSettings& advanced, int mode) {
    if (mode == 1) {
        DenySoundFormats();
        advanced.setAudioPlaybackMode(RDP::AudioPlayback::NoAudio);
    }
    if (mode == 2) advanced.setAudioPlaybackMode(RDP::AudioPlayback::LeaveOnServer);
}

void ApplyKeyboard(RDP::CRdpAdvancedSettings& advanced, int keyboard) {
    struct Entry {
        int layout;
        int locale;  // -1: unchanged
    };
    static const Entry kTable[18] = {
        {0x409, 0x409},     {0x809, 0x809},  {0x409, 0x409}, {0x411, -1},    {0, -1},         {0x40C, 0x40C},
        {0x410, 0x410},     {0x407, 0x407},  {0x40A, 0x40A}, {0x413, 0x413}, {0x419, 0x419},  {0x816, 0x816},
        {0x1043A, 0x43A},   {0x414, 0x814},  {0x41D, 0x41D}, {0x1009, 0xC0C}, {0x411, -1},    {0x416, 0x416},
    };
    // The choice is a position in the table, so entries must keep their order: 13 gives layout
    // 0x414 with locale 0x814, while 18 gives layout 0 and leaves the locale alone.
    const Entry entry = keyboard >= 0 && keyboard < 18 ? kTable[keyboard] : Entry{0, -1};
    advanced.setKeyboardLayout(entry.layout);
    if (entry.locale >= 0) advanced.setKeyboardInputLocale(entry.locale);
}
