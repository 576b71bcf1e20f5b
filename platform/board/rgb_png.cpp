// 8-bit RGB PNG files through libpng's simplified API.
#include "rgb_png.h"

#include <png.h>
#include <stdio.h>
#include <string.h>

bool rgb_png_write(const std::string& path, const uint8_t* pixels, uint32_t width,
                   uint32_t height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = PNG_FORMAT_RGB;
    // The image goes to path + ".tmp" first, and rename replaces path only after a complete write.
    const std::string temporary = path + ".tmp";
    // RGB rows are three bytes per pixel, packed with no padding.
    if (!png_image_write_to_file(&image, temporary.c_str(), 0, pixels,
                                 static_cast<int32_t>(3 * width), nullptr)) {
        png_image_free(&image);
        remove(temporary.c_str());
        return false;
    }
    return rename(temporary.c_str(), path.c_str()) == 0;
}

bool rgb_png_read(const std::string& path, std::vector<uint8_t>* pixels, uint32_t* width,
                  uint32_t* height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // Grey or alpha files are refused instead of converted to RGB.
    if (image.format != PNG_FORMAT_RGB) {
        png_image_free(&image);
        return false;
    }
    // The vector is resized to the decoded size, so the caller needs no size beforehand.
    pixels->resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *width = image.width;
    *height = image.height;
    return true;
}
