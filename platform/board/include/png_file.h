// 8-bit PNG files without alpha, grey or RGB (libpng): what the board's display models write as
// their panels' images, and what the tests read back to compare with golden images.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

typedef enum : uint8_t {
    PngFileGrey = 1,  // one byte a pixel
    PngFileRgb = 3,   // R, G, B bytes a pixel
} PngFileFormat;

// Writes `pixels` (rows from the top, `width` pixels of `format` each) to `path` through a
// temporary file that replaces it, so a reader never sees half an image. False when the file
// cannot be written.
bool png_file_write(const std::string& path, PngFileFormat format, const uint8_t* pixels,
                    uint32_t width, uint32_t height);

// Reads a PNG of `format`; false for a missing file or another format.
bool png_file_read(const std::string& path, PngFileFormat format, std::vector<uint8_t>* pixels,
                   uint32_t* width, uint32_t* height);
