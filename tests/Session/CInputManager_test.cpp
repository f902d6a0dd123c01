// The connection's touch-event buffer, and the touch entry without a touch manager.
#include <gtest/gtest.h>

#include "Session/CInputManager.h"
#include "Session/CRdpConnecter.h"

TEST(CInputManager, FiftySlotsThenFull) {
    RDP::CRdpConnecter connecter;
    RDP::CInputManager* manager = connecter.getInputManager();
    ASSERT_NE(manager, nullptr);
    EXPECT_EQ(manager->pRdp(), &connecter);
    RDP::RdpTouchContact contact;
    RDP::RdpTouchEvent e{1, &contact};
    for (unsigned i = 0; i < RDP::CInputManager::kSlots; ++i) ASSERT_EQ(manager->AddEvent(e), 1) << i;
    EXPECT_EQ(manager->AddEvent(e), 0) << "the 51st event";
    EXPECT_EQ(manager->Flush(), 0);
    EXPECT_EQ(manager->getCount(), RDP::CInputManager::kSlots) << "Flush keeps them";

    // No touch manager: touch events go nowhere, whether the session is initialised or not.
    EXPECT_FALSE(connecter.hasTouchInputManager());
    connecter.SendEvent(e);
    connecter.setInitialized(1);
    connecter.SendEvent(e);
}
