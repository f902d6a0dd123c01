#pragma once
// The value tables of the settings natives: requested protocols, performance flags, codec modes,
// audio modes and keyboards, and the library's version.
#include <cstdint>

#include "Session/CRdpAdvancedSettings.h"

constexpr int kLibMajor = 15;
constexpr int kLibMinor = 0;
constexpr int kLibBuild = 3872;

// TLS alone, or TLS with CredSSP and CredSSP with early user authorisation.
uint32_t RequestedProtocols(bool nla);

struct ExperienceChoices {
    bool wallpaper, fontSmoothing, menuAnimations, composition, fullWindowDrag, themes, wallpaperAllowed;
};
// TS_EXTENDED_INFO_PACKET performanceFlags.
int PerformanceFlags(const ExperienceChoices& c);
// 1: NSCodec; 2: RemoteFX with 32 bits per pixel; anything else: classic bitmaps only.
void ApplyCodecMode(RDP::CRdpAdvancedSettings& advanced, int mode);
// 1: no audio; 2: leave it at the server; anything else: no change.
void ApplyAudioMode(RDP::CRdpAdvancedSettings& advanced, int mode);
// The application's keyboard choice: layout and, where it has one, input locale.
void ApplyKeyboard(RDP::CRdpAdvancedSettings& advanced, int keyboard);
