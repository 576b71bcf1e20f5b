// 8-bit grey and RGB PNG files through libpng's simplified API.
#include "png_file.h"

#include <png.h>
#include <stdio.h>
#include <string.h>

namespace {

uint32_t libpng_format(PngFileFormat format) {
    return format == PngFileRgb ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
}

}  // namespace

// The enum value times width is passed as the row stride, so it serves as bytes per pixel.
bool png_file_write(const std::string& path, PngFileFormat format, const uint8_t* pixels,
                    uint32_t width, uint32_t height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = width;
    image.height = height;
    image.format = libpng_format(format);
    // Writing to a sibling file and renaming it means path holds either its old content or a
    // complete image.
    const std::string temporary = path + ".tmp";
    if (!png_image_write_to_file(&image, temporary.c_str(), 0, pixels,
                                 static_cast<int32_t>(format * width), nullptr)) {
        png_image_free(&image);
        remove(temporary.c_str());
        return false;
    }
    return rename(temporary.c_str(), path.c_str()) == 0;
}

bool png_file_read(const std::string& path, PngFileFormat format, std::vector<uint8_t>* pixels,
                   uint32_t* width, uint32_t* height) {
    png_image image;
    memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) return false;
    // No conversion is done: a file stored in any other libpng format fails the read.
    if (image.format != libpng_format(format)) {
        png_image_free(&image);
        return false;
    }
    // PNG_IMAGE_SIZE sizes the buffer from the header's format and dimensions; a stride of 0 in
    // the next call means tightly packed rows.
    pixels->resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, pixels->data(), 0, nullptr)) {
        png_image_free(&image);
        return false;
    }
    *width = image.width;
    *height = image.height;
    return true;
}
