// The PNG decoder over the host's libpng (a host program's, not the device's): files whose
// first bytes are the PNG signature, decoded to ARGB8888 within the decoders' limits (the
// dimensions from the header are checked before libpng allocates anything).
#pragma once

void lv_libpng_init(void);
void lv_libpng_deinit(void);
