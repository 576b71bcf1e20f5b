// The front display service's rules on the device: frames in flight, a fade on a static screen.
#include <front_display_state.h>

#include "logic_test.h"

LOGIC_CASE(FrontDisplayState, TwoDrawsInFlight) {
    FrontDisplayState s = front_display_state_init(40, nullptr);
    front_display_state_started(&s);
    LOGIC_EXPECT(front_display_state_handle(&s, FrontDisplayMessageTypeDraw, 0).send);
    LOGIC_EXPECT(!front_display_state_handle(&s, FrontDisplayMessageTypeDraw, 0).send);
    LOGIC_EXPECT(!front_display_state_handle(&s, FrontDisplayMessageTypeDraw, 0).send);
    LOGIC_EXPECT(front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0).send);
    LOGIC_EXPECT(!front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0).send);
}

LOGIC_CASE(FrontDisplayState, FadeOnAStaticScreen) {
    FrontDisplayState s = front_display_state_init(100, nullptr);
    front_display_state_started(&s);
    // The start's frame goes out with the first message and reaches the chips.
    LOGIC_EXPECT(front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0).send);
    front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    front_display_state_handle(&s, FrontDisplayMessageTypeBlanking, 1);
    uint32_t sends = 0;
    for (int tick = 0; tick < 20; tick++) {
        const FrontDisplayActions a = front_display_state_fade_tick(&s);
        if (a.send) sends++;
        front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
        if (a.stop_fade) break;
    }
    LOGIC_EXPECT_EQ(sends, 13u);
    LOGIC_EXPECT_EQ(s.brightness_current, 0u);
}
