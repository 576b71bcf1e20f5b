// mbedTLS's external random source: the bytes its PSA crypto layer asks for come from the
// hardware random generator.
//
// mbedTLS declares the function (psa/crypto_extra.h, in a build configured with an external
// random generator) with a context type of its own, which this source never reads; it is an
// untyped pointer here, the same in the call. So a source includes either this header or
// mbedTLS's declaration, not both.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Fills `output_size` bytes, stores `output_size` in `output_length` and returns success (0,
// PSA_SUCCESS).
extern "C" int32_t mbedtls_psa_external_get_random(void* context, uint8_t* output,
                                                   size_t output_size, size_t* output_length);
