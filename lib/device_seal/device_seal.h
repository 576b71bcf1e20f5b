// Secrets kept at rest in a form bound to this device: "sealed:" followed by the hex of the
// secret masked with a pad made from the chip's unique id and the secret's purpose, so a file
// names no secret in clear and is of no use on another device. The pad's first 32 bytes are
// SHA-256 of the id and the purpose (the form of the local API's access key); each further 32 are
// SHA-256 of the id, the purpose and the block's number (4 bytes, little-endian).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

// Whether `text` (`len` bytes) is in the sealed form.
bool device_seal_is_sealed(const char* text, size_t len);
// The sealed form of `len` bytes of `data` into `sealed`.
void device_seal(const char* purpose, const uint8_t* data, size_t len, VeskString* sealed);
// The secret of a sealed text (`len` bytes) into `out` (`out_size` bytes of room), its length
// into `out_len`. False for a text that is not sealed, is not whole hex or does not fit.
bool device_unseal(const char* purpose, const char* text, size_t len, uint8_t* out, size_t out_size,
                   size_t* out_len);

// The same for texts. The sealed form of the text `text`.
void device_seal(const char* purpose, const char* text, VeskString* sealed);
// The text of a sealed form into `text`, or a plain text (without the prefix, from an older file)
// unchanged; false, with `text` empty, for a sealed form that is not hex of whole bytes, holds
// more than `max_length` characters (at most 255) or a zero byte.
bool device_unseal(const char* purpose, const char* stored, size_t max_length, VeskString* text);
