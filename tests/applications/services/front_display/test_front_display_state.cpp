// The front display service's rules: frames in flight, blanking and its fades, brightness and
// the light level, the supply's On and Off, and the stored setting.
#include <gtest/gtest.h>

#include <vector>

#include <front_display_state.h>

namespace {

// A running matrix at a fixed brightness, its first frame already on the chips.
FrontDisplayState running(int32_t setting) {
    FrontDisplayState s = front_display_state_init(setting, nullptr);
    front_display_state_started(&s);
    FrontDisplayActions a = front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    EXPECT_TRUE(a.send);  // the start's need_update
    front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    return s;
}

TEST(FrontDisplayState, TwoDrawsInFlightSendOnlyTheLater) {
    FrontDisplayState s = running(40);
    FrontDisplayActions a = front_display_state_handle(&s, FrontDisplayMessageTypeDraw, 0);
    EXPECT_TRUE(a.copy_frame);
    EXPECT_TRUE(a.send);
    // Two more while the first is on its way: each replaces the last frame, none is sent.
    for (int i = 0; i < 2; i++) {
        a = front_display_state_handle(&s, FrontDisplayMessageTypeDraw, 0);
        EXPECT_TRUE(a.copy_frame);
        EXPECT_FALSE(a.send);
    }
    // The first reaches the chips: the last frame (the later draw) goes once.
    a = front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    EXPECT_TRUE(a.send);
    a = front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    EXPECT_FALSE(a.send);
}

TEST(FrontDisplayState, BrightnessResendsAndIsSaved) {
    FrontDisplayState s = running(255);
    FrontDisplayActions a = front_display_state_handle(&s, FrontDisplayMessageTypeBrightness, 40);
    EXPECT_TRUE(a.save_setting);
    EXPECT_TRUE(a.rebuild_gamma);
    EXPECT_EQ(a.gamma_brightness, 40);
    EXPECT_TRUE(a.send);
    // A value between 101 and 254 is used and stored as 100.
    front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    a = front_display_state_handle(&s, FrontDisplayMessageTypeBrightness, 200);
    EXPECT_EQ(s.brightness_override, 100);
    EXPECT_EQ(a.gamma_brightness, 100);
}

TEST(FrontDisplayState, LightLevelCountsOnlyWhenAutomatic) {
    FrontDisplayState s = running(255);
    FrontDisplayActions a = front_display_state_handle(&s, FrontDisplayMessageTypeLightSensor, 10);
    EXPECT_EQ(a.gamma_brightness, 100);
    EXPECT_TRUE(a.send);
    front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    a = front_display_state_handle(&s, FrontDisplayMessageTypeLightSensor, 0);
    EXPECT_EQ(a.gamma_brightness, 25);
    FrontDisplayState fixed = running(40);
    a = front_display_state_handle(&fixed, FrontDisplayMessageTypeLightSensor, 10);
    EXPECT_EQ(a.gamma_brightness, 40);
}

// Ticks the fade until it stops; returns the brightness each tick built, and checks each tick
// sent the frame by itself (on a static screen) once the previous one had reached the chips.
std::vector<int> fade(FrontDisplayState* s) {
    std::vector<int> built;
    for (int tick = 0; tick < 100; tick++) {
        FrontDisplayActions a = front_display_state_fade_tick(s);
        if (a.rebuild_gamma) built.push_back(a.gamma_brightness);
        EXPECT_EQ(a.send, a.rebuild_gamma) << "tick " << tick;
        if (a.send) front_display_state_handle(s, FrontDisplayMessageTypeDrawEnd, 0);
        if (a.stop_fade) return built;
    }
    ADD_FAILURE() << "the fade never stops";
    return built;
}

TEST(FrontDisplayState, BlankingFadeReachesBlackOnAStaticScreen) {
    FrontDisplayState s = running(100);
    FrontDisplayActions a = front_display_state_handle(&s, FrontDisplayMessageTypeBlanking, 1);
    EXPECT_TRUE(a.start_fade);
    const std::vector<int> built = fade(&s);
    ASSERT_EQ(built.size(), 13u);
    EXPECT_EQ(built.front(), 92);
    EXPECT_EQ(built.back(), 0);
}

// Drawn while blanked: kept (the unblank shows it) but not sent.
TEST(FrontDisplayState, DrawsWhileBlankedAreKeptNotSent) {
    FrontDisplayState s = running(100);
    front_display_state_handle(&s, FrontDisplayMessageTypeBlanking, 1);
    fade(&s);
    FrontDisplayActions a = front_display_state_handle(&s, FrontDisplayMessageTypeDraw, 0);
    EXPECT_TRUE(a.copy_frame);
    EXPECT_FALSE(a.send);
    EXPECT_FALSE(s.need_update);
    a = front_display_state_handle(&s, FrontDisplayMessageTypeBlanking, 0);
    EXPECT_TRUE(a.start_fade);
    const std::vector<int> built = fade(&s);
    EXPECT_EQ(built.front(), 8);
    EXPECT_EQ(built.back(), 100);
}

// Unblanking mid-fade turns back from the present value; the light level changing meanwhile
// does not jump to the full value; the overshoot of the last step is not kept.
TEST(FrontDisplayState, ReversalAndEndsOfFades) {
    FrontDisplayState s = running(255);
    front_display_state_handle(&s, FrontDisplayMessageTypeLightSensor, 5);  // 43
    front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    front_display_state_handle(&s, FrontDisplayMessageTypeBlanking, 1);
    for (int i = 0; i < 3; i++) {
        front_display_state_fade_tick(&s);
        front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    }
    EXPECT_EQ(s.brightness_current, 43 - 3 * 3);
    FrontDisplayActions a = front_display_state_handle(&s, FrontDisplayMessageTypeBlanking, 0);
    EXPECT_FALSE(a.start_fade);  // the running fade turns round
    a = front_display_state_fade_tick(&s);
    EXPECT_EQ(a.gamma_brightness, 37);
    front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    a = front_display_state_handle(&s, FrontDisplayMessageTypeLightSensor, 5);
    EXPECT_EQ(a.gamma_brightness, 37);
    front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    const std::vector<int> built = fade(&s);
    EXPECT_EQ(built, (std::vector<int>{40, 43}));
    // From 0 to 43 in steps of 3 the last step overshoots to 45: the end rebuilds with 43.
    front_display_state_handle(&s, FrontDisplayMessageTypeBlanking, 1);
    fade(&s);
    front_display_state_handle(&s, FrontDisplayMessageTypeBlanking, 0);
    const std::vector<int> up = fade(&s);
    ASSERT_GE(up.size(), 2u);
    EXPECT_EQ(up[up.size() - 2], 45);
    EXPECT_EQ(up.back(), 43);
}

// A stored 200 is used as 100 and rewritten; its unblank fade ends.
TEST(FrontDisplayState, StoredOutOfRangeSetting) {
    const struct {
        int32_t stored;
        uint8_t used;
        bool rewrite;
    } cases[] = {{255, 255, false}, {40, 40, false}, {200, 100, true}, {-5, 0, true}};
    for (const auto& c : cases) {
        bool rewrite = false;
        FrontDisplayState s = front_display_state_init(c.stored, &rewrite);
        EXPECT_EQ(s.brightness_override, c.used) << c.stored;
        EXPECT_EQ(rewrite, c.rewrite) << c.stored;
    }
    FrontDisplayState s = running(200);
    front_display_state_handle(&s, FrontDisplayMessageTypeBlanking, 1);
    fade(&s);
    front_display_state_handle(&s, FrontDisplayMessageTypeBlanking, 0);
    EXPECT_EQ(fade(&s).back(), 100);
    EXPECT_FALSE(s.fading);
}

TEST(FrontDisplayState, SupplyOffAndOn) {
    FrontDisplayState s = running(40);
    front_display_state_handle(&s, FrontDisplayMessageTypeDraw, 0);  // in flight
    FrontDisplayActions a = front_display_state_handle(&s, FrontDisplayMessageTypeOff, 0);
    EXPECT_TRUE(a.stop_matrix);
    EXPECT_FALSE(s.enabled);
    EXPECT_FALSE(s.send_in_progress);
    a = front_display_state_handle(&s, FrontDisplayMessageTypeDraw, 0);
    EXPECT_TRUE(a.copy_frame);
    EXPECT_FALSE(a.send);
    // A second Off finds nothing to stop.
    a = front_display_state_handle(&s, FrontDisplayMessageTypeOff, 0);
    EXPECT_FALSE(a.stop_matrix);
    a = front_display_state_handle(&s, FrontDisplayMessageTypeOn, 0);
    EXPECT_TRUE(a.start_matrix);
    EXPECT_EQ(a.gamma_brightness, 40);
    EXPECT_TRUE(a.send);
    // On while running does nothing.
    front_display_state_handle(&s, FrontDisplayMessageTypeDrawEnd, 0);
    a = front_display_state_handle(&s, FrontDisplayMessageTypeOn, 0);
    EXPECT_FALSE(a.start_matrix);
    EXPECT_FALSE(a.send);
}

}  // namespace
