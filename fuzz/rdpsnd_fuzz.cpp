// Sound channel messages into the channel and the plain player, which negotiates whatever formats
// are offered and decodes every wave into a buffer of its own. The input is a sequence of records
// {length (2 bytes LE), that many bytes}, each one whole message.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "Session/CRdpConnecter.h"
#include "VChannel/Sound/CSoundVChannel.h"
#include "tests/TestSupport/MemorySoundPlayer.h"


extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    RDP::CRdpConnecter connecter;
    qeltest::MemorySoundPlayer player;  // outlives the channel, which clears its pointer to it
    RDP::VChannel::CSoundVChannel channel(&connecter);
    channel.setPlatformManager(&player);
    size_t at = 0;
    while (at + 2 <= size) {
        const size_t length = data[at] | data[at + 1] << 8;
        at += 2;
        const size_t n = length < size - at ? length : size - at;
        std::vector<uint8_t> message(data + at, data + at + n);
        at += n;
        RdpBuffer cursor(message.data(), message.size());
        channel.OnData(&cursor, static_cast<unsigned>(message.size()));
    }
    player.Deactivate();
    return 0;
}
