#pragma once
// A platform sound that plays every block at once and does nothing else; a test overrides what it
// watches or answers.
#include "VChannel/Sound/ISound.h"

namespace qeltest {

class QuietSound : public RDP::ISound {
public:
    void SetBlockNo(unsigned char) override {}
    int GetSupportedFormats(unsigned char, unsigned, RDP::RdpSoundFormatsList&) override { return 1; }
    int PlaySample(RDP::RdpSoundSample*) override { return 1; }
    void StopPlay() override {}
    void SetVolume(unsigned) override {}
    int SendDatagram(const RdpReader*, unsigned) override { return 1; }
};

}  // namespace qeltest
