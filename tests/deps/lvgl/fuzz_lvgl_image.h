// One fuzz input through the image decoders (the binary format's and, where registered, PNG's):
// as a file on drive 'F' and as a descriptor whose header is the input's first 12 bytes.
#pragma once

#include <stddef.h>
#include <stdint.h>

void lvgl_image_fuzz_one(const uint8_t* data, size_t size);
