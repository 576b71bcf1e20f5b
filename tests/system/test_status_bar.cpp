// The status bar on the simulator: the 12 right-most columns of the back panel's glass hold the
// asset pack's images at the column's places (Bluetooth at the top, sound below it with the
// hidden Wi-Fi taking no room, USB power below that while present, the battery at the bottom with
// its level and its percent, rendered by the GUI library in the small font), following the
// charger's model; the device name's default written to a new card.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "sim_process.h"
#include "supervisor_glass.h"

using namespace sim_test;

namespace {

// The column's layout: 12 pixels at the right, padding 2 at the top and 1 at the bottom, 3
// between the indicators, each centred across the column.
constexpr int32_t kColumnX = kBackWidth - 12;
constexpr int32_t kTop = 2;
constexpr int32_t kGap = 3;
constexpr int32_t kBatteryHeight = 18;

// An I1 image of the pack: its size and whether each pixel is opaque.
struct PackImage {
    int32_t w = 0, h = 0;
    std::vector<bool> opaque;
};

PackImage pack_image(const std::string& name) {
    const std::string bytes =
        read_file(std::string(VESK_ASSET_PACK_DIR) + "/ext/apps_assets/status_bar/images/" + name);
    PackImage image;
    if (bytes.size() < 20 || bytes[1] != 7) return image;  // the header, two palette entries
    auto u16 = [&](size_t at) { return uint8_t(bytes[at]) | uint8_t(bytes[at + 1]) << 8; };
    image.w = u16(4);
    image.h = u16(6);
    const size_t stride = u16(8);
    const bool one_opaque = uint8_t(bytes[12 + 4 + 3]) >= 0x80;
    for (int32_t y = 0; y < image.h; ++y) {
        for (int32_t x = 0; x < image.w; ++x) {
            const size_t at = 20 + y * stride + x / 8;
            const bool bit = at < bytes.size() && (uint8_t(bytes[at]) >> (7 - x % 8)) & 1;
            image.opaque.push_back(bit == one_opaque);
        }
    }
    return image;
}

// The image centred across the column with its top at `y`: every opaque pixel white on the glass,
// and with `exact` every other one dark.
bool shows(const std::vector<uint8_t>& glass, const PackImage& image, int32_t y, bool exact) {
    if (glass.size() != size_t(kBackWidth * kBackHeight) || image.w == 0) return false;
    const int32_t x0 = kColumnX + (12 - image.w) / 2;
    for (int32_t dy = 0; dy < image.h; ++dy) {
        for (int32_t dx = 0; dx < image.w; ++dx) {
            const uint8_t g = glass[size_t((y + dy) * kBackWidth + x0 + dx)];
            if (image.opaque[size_t(dy * image.w + dx)] ? g != 255 : exact && g != 0) return false;
        }
    }
    return true;
}

bool dark(const std::vector<uint8_t>& glass, int32_t x0, int32_t y0, int32_t w, int32_t h) {
    for (int32_t y = y0; y < y0 + h; ++y)
        for (int32_t x = x0; x < x0 + w; ++x)
            if (glass[size_t(y * kBackWidth + x)] != 0) return false;
    return true;
}

// The percent labels 0..100 as the GUI library renders them under the battery: the small font of
// the back's theme, white, one pixel of padding at the left, centred across the column, one pixel
// below the outline. Also the label's height.
struct Percents {
    std::vector<std::vector<uint8_t>> frames;
    int32_t label_height = 0;
};

Percents render_percents() {
    Percents out;
    out.frames.assign(101, std::vector<uint8_t>(kBackWidth * kBackHeight));
    static uint8_t frame[kBackWidth * kBackHeight];
    static int32_t height;
    vesk_test::run_firmware(
        [&] {
            lv_init();
            lv_display_t* back = vesk_test::lvgl_test_display(
                kBackWidth, kBackHeight, LV_COLOR_FORMAT_L8, frame, sizeof frame);
            // The battery's box across the column, the label centred in it by the library.
            lv_obj_t* box = lv_obj_create(lv_display_get_layer_sys(back));
            lv_obj_set_style_bg_opa(box, LV_OPA_TRANSP, 0);
            lv_obj_set_style_pad_all(box, 0, 0);
            lv_obj_t* label = lv_label_create(box);
            const lv_font_t* font = lv_theme_get_font_small(label);
            height = lv_font_get_line_height(font);
            const int32_t battery_top = kBackHeight - 1 - (kBatteryHeight + 1 + height);
            lv_obj_set_pos(box, kColumnX, battery_top);
            lv_obj_set_size(box, 12, kBatteryHeight + 1 + height);
            lv_obj_set_style_text_font(label, font, 0);
            lv_obj_set_style_text_color(label, lv_color_white(), 0);
            lv_obj_set_style_pad_left(label, 1, 0);
            lv_obj_align(label, LV_ALIGN_TOP_MID, 0, kBatteryHeight + 1);
            for (int p = 0; p <= 100; ++p) {
                char text[8];
                snprintf(text, sizeof text, "%d", p);
                lv_label_set_text(label, text);
                lv_refr_now(back);
                memcpy(out.frames[size_t(p)].data(), frame, sizeof frame);
            }
            lv_deinit();
        },
        vesk_test::virtual_time());
    out.label_height = height;
    return out;
}

// The percent the glass shows under the battery, -1 for none.
int shown_percent(const std::vector<uint8_t>& glass, const Percents& percents, int32_t label_y) {
    if (glass.size() != size_t(kBackWidth * kBackHeight)) return -1;
    for (size_t p = 0; p < percents.frames.size(); ++p) {
        bool same = true;
        for (int32_t y = label_y; y < kBackHeight && same; ++y)
            for (int32_t x = kColumnX; x < kBackWidth && same; ++x) {
                const size_t i = size_t(y * kBackWidth + x);
                same = glass[i] == (percents.frames[p][i] >> 4) * 17;
            }
        if (same) return int(p);
    }
    return -1;
}

// The rows of the level bar that are lit inside the outline's walls.
int level_rows(const std::vector<uint8_t>& glass, int32_t battery_top) {
    int rows = 0;
    for (int32_t y = battery_top + 3; y < battery_top + kBatteryHeight - 2; ++y)
        rows += glass[size_t(y * kBackWidth + kColumnX + 4)] == 255;
    return rows;
}

}  // namespace

TEST(SimStatusBar, ColumnShowsThePackImagesAndFollowsTheCharger) {
    const Percents percents = render_percents();
    const PackImage ble = pack_image("ble_6x8.bin");
    const PackImage sound = pack_image("sound_on_8x8.bin");
    const PackImage usb = pack_image("usb_8x12.bin");
    const PackImage battery = pack_image("battery_8x18.bin");
    const PackImage charging = pack_image("battery_charging_4x7.bin");
    ASSERT_EQ(ble.w, 6);
    ASSERT_EQ(battery.h, kBatteryHeight);
    const int32_t sound_y = kTop + ble.h + kGap;  // Wi-Fi, unknown, takes no room
    const int32_t usb_y = sound_y + sound.h + kGap;
    const int32_t battery_top = kBackHeight - 1 - (kBatteryHeight + 1 + percents.label_height);
    const int32_t label_y = battery_top + kBatteryHeight + 1;

    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--clock=virtual", "--on-crash=exit"});
    ControlLink link(state.path);
    ASSERT_TRUE(link.connected()) << sim.errors();
    link.request("charger unplug");
    link.request("charger battery 3650");
    std::vector<uint8_t> g;
    auto look = [&](auto&& done) {
        const auto deadline = Clock::now() + kGenerous;
        while (Clock::now() < deadline && sim.running()) {
            g = glass(link, "back-display");
            if (done()) return true;
            sim.read_for(std::chrono::milliseconds(5));
        }
        return false;
    };
    ASSERT_TRUE(look([&] { return shows(g, ble, kTop, true); })) << sim.log() << sim.errors();
    EXPECT_TRUE(shows(g, sound, sound_y, true));
    EXPECT_TRUE(dark(g, kColumnX, usb_y, 12, usb.h)) << "no USB power";
    EXPECT_TRUE(shows(g, battery, battery_top, false));
    ASSERT_TRUE(look([&] { return shown_percent(g, percents, label_y) >= 0; }));
    const int low = shown_percent(g, percents, label_y);
    const int low_rows = level_rows(g, battery_top);
    const int32_t charging_y = battery_top + (kBatteryHeight - charging.h) / 2;
    EXPECT_FALSE(shows(g, charging, charging_y, false)) << "not charging";

    link.request("charger plug dcp");
    ASSERT_TRUE(look([&] { return shows(g, usb, usb_y, true); })) << sim.log();
    ASSERT_TRUE(look([&] { return shows(g, charging, charging_y, false); }));
    EXPECT_TRUE(shows(g, ble, kTop, true));
    EXPECT_TRUE(shows(g, sound, sound_y, true));

    link.request("charger unplug");
    link.request("charger battery 4150");
    ASSERT_TRUE(look([&] { return shown_percent(g, percents, label_y) > low + 10; }))
        << "from " << low;
    EXPECT_GT(level_rows(g, battery_top), low_rows);
    EXPECT_TRUE(shows(g, battery, battery_top, false));
    EXPECT_TRUE(look([&] { return dark(g, kColumnX, usb_y, 12, usb.h); })) << "USB power gone";
}

// A new card has no name file: the start-up hook writes the default name there, as the image
// tool reads it back.
TEST(SimDeviceName, MissingFileGetsTheDefaultName) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST,
                   {"--state-dir=" + state.path, "--clock=virtual", "--on-crash=exit"});
    ASSERT_TRUE(sim.wait_for("Device name: VORN Bar")) << sim.log() << sim.errors();
    EXPECT_THAT(sim.log(), ::testing::HasSubstr("Default name used"));
    sim.signal(SIGKILL);
    sim.wait_exit();
    const vesk_test::CommandResult r = vesk_test::run_command(
        std::string(VESK_MKIMAGE) + " get " + vesk_test::shell_quote(state.file("emmc.img")) +
        " 1:/apps_data/settings/name.txt " + vesk_test::shell_quote(state.file("name.txt")));
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_EQ(read_file(state.file("name.txt")), "VORN Bar");
}
