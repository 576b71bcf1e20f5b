// Access to the local HTTP API: the three modes, the access key and their file
// "/data/access.json" (the data folder of "web_server"), and what protects the key: a
// per-peer back-off after failed key attempts, a compare whose time does not depend on where
// the values differ, and the redaction of key values in log lines.
//
// The file is a flat JSON configuration with "access_mode" (0, 1 or 2), "access_key" (the key,
// kept protected: "sealed:" and the hex of the key masked with a pad derived from the chip's
// unique id, so the file names no key in clear and is of no use on another device; a plain
// key of an older file is still read and sealed at the next write) and "allowed_origins"
// (further origins whose pages may read the replies, comma-separated, optional).
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

#define HTTP_API_ACCESS_FILE "/data/access.json"

typedef enum : uint8_t {
    ApiAccessDisabled = 0,
    ApiAccessEnabled = 1,
    ApiAccessKeyRequired = 2,
} ApiAccessMode;

// 4 to 10 characters, each "0" to "9".
bool http_api_access_key_is_valid(const char* key);

// Reads the file: a missing or unreadable one gives Disabled; a missing mode is written back as
// 0; a Key mode with a key that fails the rule falls back to Disabled. `origins` gets the listed
// origins (empty when none).
void http_api_access_load(ApiAccessMode* mode, VeskString* key, VeskString* origins);
// Writes the mode, and the key (sealed) when `key` is not null; false when the write failed.
bool http_api_access_store(ApiAccessMode mode, const char* key);

// The sealed form of a key and back (a plain key of digits comes back unchanged). Open gives
// false for a text that is neither.
void http_api_access_seal(const char* key, VeskString* sealed);
bool http_api_access_unseal(const char* stored, VeskString* key);

// Whether `given` (length `given_len`) equals `key`, in a time that depends only on the
// lengths' bound (the key rule's 10 characters), not on the values.
bool http_api_access_key_equals(const char* key, const char* given, size_t given_len);

// The back-off of failed key attempts, per peer address (IPv4, network order): after the n-th
// failure in a row the peer is refused for 2^(n-1) seconds, at most 60; a success clears it.
// Times are kernel ticks in milliseconds. The table holds the most recent peers.
bool http_api_access_is_backed_off(uint32_t peer, uint32_t now_ms);
void http_api_access_note_failure(uint32_t peer, uint32_t now_ms);
void http_api_access_note_success(uint32_t peer);
void http_api_access_reset_backoff(void);

// The query text with the values of "key", "x-api-token" and of any variable whose name holds
// "token" replaced by "***", for the log.
void http_api_access_redact_query(const char* query, size_t len, VeskString* out);
