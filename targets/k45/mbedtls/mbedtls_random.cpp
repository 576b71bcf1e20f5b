// mbedTLS's external random source on the hardware random generator.
#include "mbedtls_random.h"

#include <vesk_hal_random.h>

extern "C" int32_t mbedtls_psa_external_get_random(void* context, uint8_t* output,
                                                   size_t output_size, size_t* output_length) {
    (void)context;
    vesk_hal_random_fill_buf(output, static_cast<uint32_t>(output_size));
    *output_length = output_size;
    return 0;
}
