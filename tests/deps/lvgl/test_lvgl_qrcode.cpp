// The QR code widget: codes drawn on a display, dumped as PNG and read back by zbarimg (a short
// and a 45-character URL), the integer module scale and centring, and the refusals.
#include <string>
#include <vector>

#include "lv_qrcode.h"
#include "lvgl_test_support.h"
#include "zbarimg_scan.h"

namespace {

class LvglQrcode : public LvglTest {
  protected:
    static constexpr int32_t kSide = 140;

    void SetUp() override {
        LvglTest::SetUp();
        panel = create_white_rgb888_panel(kSide, kSide, &buf);
        qr = lv_qrcode_create(lv_display_get_screen_active(panel));
        lv_obj_set_pos(qr, 20, 20);
        lv_qrcode_set_size(qr, 100);
    }

    uint32_t pixel(int32_t x, int32_t y) const { return rgb888_pixel(buf, kSide, x, y); }

    // The display read by zbarimg: the text it found.
    std::string scan() {
        lv_refr_now(panel);
        return zbarimg_scan(buf.data(), kSide, kSide);
    }

    lv_display_t* panel = nullptr;
    std::vector<uint8_t> buf;
    lv_obj_t* qr = nullptr;
};

TEST_F(LvglQrcode, CodesReadBackByZbarimg) {
    const std::string urls[] = {
        "https://x.io",
        "https://example.com/setup?device=0123456789ab",  // 45 characters
    };
    ASSERT_EQ(urls[1].size(), 45u);
    for (const std::string& url : urls) {
        ASSERT_EQ(lv_qrcode_update(qr, url.data(), static_cast<uint32_t>(url.size())),
                  LV_RESULT_OK);
        EXPECT_EQ(scan(), url);
    }
}

TEST_F(LvglQrcode, ModulesAreWholePixelsCentredInTheColours) {
    // "1" makes a version-1 code: 21 modules, 4 pixels each in 100, 8 pixels left over.
    lv_qrcode_set_dark_color(qr, lv_color_hex(0x000080));
    lv_qrcode_set_light_color(qr, lv_color_hex(0xFFFF00));
    ASSERT_EQ(lv_qrcode_update(qr, "1", 1), LV_RESULT_OK);
    lv_refr_now(panel);
    const int32_t x0 = 20 + 8;            // the widget's left, then half of what is left over
    EXPECT_EQ(pixel(20, 20), 0xFFFF00u);  // the margin is light
    EXPECT_EQ(pixel(x0 - 1, x0), 0xFFFF00u);
    // The finder pattern's top-left corner: dark over 7 modules, its inner ring light.
    for (int32_t i = 0; i < 7 * 4; i++) EXPECT_EQ(pixel(x0 + i, x0), 0x000080u) << i;
    EXPECT_EQ(pixel(x0 + 7 * 4, x0), 0xFFFF00u);  // the separator
    EXPECT_EQ(pixel(x0 + 4, x0 + 4), 0xFFFF00u);
    EXPECT_EQ(pixel(x0 + 8, x0 + 8), 0x000080u);
    EXPECT_EQ(scan(), "1");
}

TEST_F(LvglQrcode, TooMuchDataOrTooSmallASizeIsRefused) {
    const std::string huge(3000, 'a');
    EXPECT_EQ(lv_qrcode_update(qr, huge.data(), static_cast<uint32_t>(huge.size())),
              LV_RESULT_INVALID);
    lv_refr_now(panel);
    EXPECT_EQ(pixel(60, 60), 0xFFFFFFu);  // light only
    lv_qrcode_set_size(qr, 20);           // less than one pixel per module of 21
    EXPECT_EQ(lv_qrcode_update(qr, "1", 1), LV_RESULT_INVALID);
    lv_qrcode_set_size(qr, 100);
    EXPECT_EQ(lv_qrcode_update(qr, "1", 1), LV_RESULT_OK);
}

}  // namespace
