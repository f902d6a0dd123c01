// Orders updates executed for real: the order decoder hands every order to the execution layer,
// which clips, translates, fills the caches and draws through the software renderer into a small
// desktop. The first input byte picks the session (colour depth, palette mode, auto-fit with a work
// area smaller than the desktop); the rest is two updates (see TwoUpdates), so that caches filled by
// one are drawn from by the next. Any read or write outside an image or a cache is caught by ASan,
// leaked cache entries by LeakSanitizer.
#include <cstddef>
#include <cstdint>

#include "Graphics/CRdpOrderDecoder.h"
#include "Graphics/CUserGraphics.h"
#include "RDPHelpers/CMemoryRdpGraphics.h"
#include "Session/CRdpConnecter.h"
#include "order_fuzz_handler.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    static const unsigned kDepths[4] = {8, 15, 16, 24};
    const uint8_t session = data[0];

    RDP::CRdpConnecter connecter;
    RDPHelpers::CMemoryRdpGraphics surface(64, 48);
    if (!surface.isValid()) return 0;
    connecter.setUserGraphics(&surface);
    RDP::CRdpAdvancedSettings& advanced = connecter.getRdpSettings().getRdpAdvancedSettings();
    if (session & 0x08) {
        advanced.setAutoFit(1);
        advanced.setWorkAreaWidth(40);
        advanced.setWorkAreaHeight(30);
    }
    {
        RDP::CUserGraphics gfx(&connecter);
        gfx.UpdateSettings(kDepths[session & 3], session & 0x04);
        RDP::CRdpOrderDecoder decoder(gfx);
        orderfuzz::TwoUpdates(data + 1, size - 1, [&](RdpBuffer& update) {
            const unsigned length = static_cast<unsigned>(update.remaining());
            decoder.ProcessUpdateOrders(1000, update, length);
        });
        // Nothing it drew from may outlive it selected on the surface.
        gfx.SelectColorTable(nullptr);
    }
    surface.getCacheManager()->ResetCaches();
    return 0;
}
