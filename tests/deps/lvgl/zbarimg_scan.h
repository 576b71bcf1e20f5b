// A frame read as a QR code by zbarimg (Debian's zbar-tools), an outside reader: the frame is
// written as a PNG file under the test's temporary folder, scanned and removed.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <stdint.h>
#include <stdio.h>

#include <string>

// The text zbarimg found in a `width` x `height` RGB888 frame (blue first), or "".
inline std::string zbarimg_scan(const uint8_t* rgb888, uint32_t width, uint32_t height) {
    const std::string path = testing::TempDir() + "zbarimg_" +
                             testing::UnitTest::GetInstance()->current_test_info()->name() + ".png";
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_BGR;
    EXPECT_TRUE(png_image_write_to_file(&image, path.c_str(), 0, rgb888, 0, nullptr));
    FILE* p = popen(("zbarimg -q --raw '" + path + "'").c_str(), "r");
    EXPECT_NE(p, nullptr);
    std::string out;
    char chunk[256];
    size_t n;
    while (p != nullptr && (n = fread(chunk, 1, sizeof chunk, p)) > 0) out.append(chunk, n);
    if (p != nullptr) pclose(p);
    remove(path.c_str());
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
}
