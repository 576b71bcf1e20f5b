// What the supervisor's and the status bar's system tests share: the simulator's control channel
// held open (so that a test can look at the panels many times a second of board time while the
// virtual clock runs), the two panels' glass as the channel gives it, and the pictures the GUI
// library renders for a display of the device's size and format with its theme, to compare the
// glass with.
#pragma once

#include <poll.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gui.h>
#include "firmware_test_support.h"
#include "lvgl.h"
#include "lvgl_test_display.h"
#include "sim_process.h"

namespace sim_test {

constexpr int32_t kBackWidth = 160;
constexpr int32_t kBackHeight = 80;
constexpr int32_t kFrontWidth = 72;
constexpr int32_t kFrontHeight = 16;

// One connection to STATE_DIR/control.sock: a request a line, its data lines and status line.
class ControlLink {
  public:
    // Waits (bounded) for the simulator's socket.
    explicit ControlLink(const std::string& dir) {
        const std::string path = dir + "/control.sock";
        const auto deadline = Clock::now() + kGenerous;
        while (Clock::now() < deadline) {
            fd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un addr{};
            addr.sun_family = AF_UNIX;
            snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
            if (connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) return;
            close(fd_);
            fd_ = -1;
            poll(nullptr, 0, 20);
        }
    }
    ~ControlLink() {
        if (fd_ >= 0) close(fd_);
    }
    bool connected() const { return fd_ >= 0; }

    // The status line ("ok ..." or "error ..."), empty once the simulator is gone; the data lines
    // into `data` (unless null).
    std::string request(const std::string& line, std::vector<std::string>* data = nullptr) {
        if (fd_ < 0) return "";
        const std::string out = line + "\n";
        if (send(fd_, out.data(), out.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(out.size()))
            return "";
        for (;;) {
            const size_t end = in_.find('\n');
            if (end == std::string::npos) {
                char buf[8192];
                pollfd p{fd_, POLLIN, 0};
                if (poll(&p, 1, 10000) <= 0) return "";
                const ssize_t n = read(fd_, buf, sizeof buf);
                if (n <= 0) return "";
                in_.append(buf, static_cast<size_t>(n));
                continue;
            }
            std::string got = in_.substr(0, end);
            in_.erase(0, end + 1);
            if (got.rfind("ok", 0) == 0 || got.rfind("error", 0) == 0) return got;
            if (data) data->push_back(got);
        }
    }

  private:
    int fd_ = -1;
    std::string in_;
};

inline std::vector<uint8_t> from_base64(const std::string& text) {
    std::vector<uint8_t> out;
    uint32_t group = 0;
    int bits = 0;
    for (char c : text) {
        const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const char* at = c ? strchr(digits, c) : nullptr;
        if (at == nullptr) break;
        group = group << 6 | static_cast<uint32_t>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<uint8_t>(group >> bits));
        }
    }
    return out;
}

// The panel's glass now ("back-display" or "front-display"): a byte a pixel on the back, three
// on the front; empty once the simulator is gone. The back panel takes its frame at a pulse of
// its frame line, given first.
inline std::vector<uint8_t> glass(ControlLink& link, const char* panel) {
    if (strcmp(panel, "back-display") == 0) link.request("back-display frame");
    std::vector<std::string> data;
    if (link.request(std::string(panel) + " image", &data).rfind("ok", 0) != 0 || data.empty())
        return {};
    const size_t at = data[0].rfind(' ');
    return from_base64(data[0].substr(at + 1));
}

// The back panel's glass as it changes: next() pulses the panel's frame line and asks with
// "back-display image SINCE", true while the simulator answers; `changed` says whether the glass
// changed since the last answer (the unchanged glass is not sent again).
struct BackGlassWatch {
    long count = -1;
    bool changed = false;
    std::vector<uint8_t> pixels;

    bool next(ControlLink& link) {
        link.request("back-display frame");
        std::vector<std::string> data;
        const std::string request =
            count < 0 ? "back-display image" : "back-display image " + std::to_string(count);
        if (link.request(request, &data).rfind("ok", 0) != 0 || data.empty()) return false;
        changed = data[0].find("unchanged") == std::string::npos;
        count = atol(data[0].c_str() + strlen("image "));
        if (changed) pixels = from_base64(data[0].substr(data[0].rfind(' ') + 1));
        return true;
    }
};

// What the supervisor's labels look like: white text, centred, on black at alpha 0xE5, padded by
// half the display's size on each side, centred on the display's System layer; the back's line
// spacing 4. Texts of one run, each rendered alone.
struct WarningText {
    std::string front;
    std::string back;
};

struct Rendering {
    std::vector<uint8_t> front;  // RGB888
    std::vector<uint8_t> back;   // L8
};

namespace detail {

inline uint8_t g_front[kFrontWidth * kFrontHeight * 3];
inline uint8_t g_back[kBackWidth * kBackHeight];

inline lv_obj_t* warning_label(lv_display_t* disp, int32_t w, int32_t h, bool back) {
    lv_obj_t* label = lv_label_create(lv_display_get_layer_sys(disp));
    lv_obj_set_style_pad_left(label, w / 2, 0);
    lv_obj_set_style_pad_right(label, w / 2, 0);
    lv_obj_set_style_pad_top(label, h / 2, 0);
    lv_obj_set_style_pad_bottom(label, h / 2, 0);
    lv_obj_set_style_bg_color(label, lv_color_black(), 0);
    lv_obj_set_style_bg_opa(label, 0xE5, 0);
    lv_obj_set_style_text_color(label, lv_color_white(), 0);
    lv_obj_set_style_text_font(label, lv_theme_get_font_normal(label), 0);
    lv_obj_set_style_text_align(label, LV_TEXT_ALIGN_CENTER, 0);
    if (back) lv_obj_set_style_text_line_space(label, 4, 0);
    lv_obj_center(label);
    return label;
}

}  // namespace detail

// The buffers are allocated before the firmware run, which only copies into them: whatever the
// run allocates lives in the system heap, which the next run resets.
inline std::vector<Rendering> render_warnings(const std::vector<WarningText>& texts) {
    std::vector<Rendering> out(texts.size());
    for (Rendering& r : out) {
        r.front.resize(sizeof detail::g_front);
        r.back.resize(sizeof detail::g_back);
    }
    vesk_test::run_firmware(
        [&] {
            lv_init();
            lv_display_t* front =
                vesk_test::lvgl_test_display(kFrontWidth, kFrontHeight, LV_COLOR_FORMAT_RGB888,
                                             detail::g_front, sizeof detail::g_front);
            lv_display_t* back = vesk_test::lvgl_test_display(
                kBackWidth, kBackHeight, LV_COLOR_FORMAT_L8, detail::g_back, sizeof detail::g_back);
            lv_obj_t* front_label = detail::warning_label(front, kFrontWidth, kFrontHeight, false);
            lv_obj_t* back_label = detail::warning_label(back, kBackWidth, kBackHeight, true);
            for (size_t i = 0; i < texts.size(); ++i) {
                lv_label_set_text(front_label, texts[i].front.c_str());
                lv_label_set_text(back_label, texts[i].back.c_str());
                lv_refr_now(front);
                lv_refr_now(back);
                memcpy(out[i].front.data(), detail::g_front, sizeof detail::g_front);
                memcpy(out[i].back.data(), detail::g_back, sizeof detail::g_back);
            }
            lv_deinit();
        },
        vesk_test::virtual_time());
    return out;
}

// The columns the status bar leaves to the others on the back display.
constexpr int32_t kBackTextColumns = kBackWidth - kGuiBackStatusBarWidth;

// Whether the back glass shows the rendering left of the status bar: each pixel the panel's grey
// of the rendering's (the top 4 bits of its byte).
inline bool back_shows(const std::vector<uint8_t>& glass, const Rendering& r) {
    if (glass.size() != r.back.size()) return false;
    for (int32_t y = 0; y < kBackHeight; ++y) {
        for (int32_t x = 0; x < kBackTextColumns; ++x) {
            const size_t i = static_cast<size_t>(y * kBackWidth + x);
            if (glass[i] != (r.back[i] >> 4) * 17) return false;
        }
    }
    return true;
}

// Whether the front glass lights exactly the pixels the rendering lights (the matrix's colours
// follow its brightness).
inline bool front_shows(const std::vector<uint8_t>& glass, const Rendering& r) {
    if (glass.size() != r.front.size()) return false;
    for (size_t i = 0; i < glass.size(); i += 3) {
        const bool lit = glass[i] | glass[i + 1] | glass[i + 2];
        const bool want = (r.front[i] | r.front[i + 1] | r.front[i + 2]) >= 0x80;
        if (lit != want) return false;
    }
    return true;
}

// Whether nothing is lit left of the status bar on the back.
inline bool back_blank(const std::vector<uint8_t>& glass) {
    if (glass.size() != static_cast<size_t>(kBackWidth * kBackHeight)) return false;
    for (int32_t y = 0; y < kBackHeight; ++y) {
        for (int32_t x = 0; x < kBackTextColumns; ++x) {
            if (glass[static_cast<size_t>(y * kBackWidth + x)] != 0) return false;
        }
    }
    return true;
}

}  // namespace sim_test
