// 8-bit grey PNG files (libpng): what the board's display models write as their image, and what
// the tests read back to compare with golden images.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Writes `pixels` (rows from the top, `width` bytes each) to `path` through a temporary file that
// replaces it, so a reader never sees half an image. False when the file cannot be written.
bool grey_png_write(const std::string& path, const uint8_t* pixels, uint32_t width,
                    uint32_t height);

// Reads an 8-bit grey PNG without alpha; false for a missing file or another format.
bool grey_png_read(const std::string& path, std::vector<uint8_t>* pixels, uint32_t* width,
                   uint32_t* height);
