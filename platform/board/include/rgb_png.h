// 8-bit RGB PNG files (libpng): what the front display's model writes as its image, and what the
// tests read back to compare with golden images.
#pragma once

#include <stdint.h>

#include <string>
#include <vector>

// Writes `pixels` (rows from the top, R, G, B bytes per pixel) to `path` through a temporary file
// that replaces it, so a reader never sees half an image. False when it cannot be written.
bool rgb_png_write(const std::string& path, const uint8_t* pixels, uint32_t width, uint32_t height);

// Reads an 8-bit RGB PNG without alpha; false for a missing file or another format.
bool rgb_png_read(const std::string& path, std::vector<uint8_t>* pixels, uint32_t* width,
                  uint32_t* height);
