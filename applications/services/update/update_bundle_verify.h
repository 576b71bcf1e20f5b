// The check of a downloaded bundle before anything in it is unpacked: its SHA-256 against the
// release directory's "sha256". Logs under "UpdateBundle".
#pragma once

// Whether the file at `path` has the SHA-256 `expected` (64 hex digits, either case). False, with
// the reason logged, when `expected` is no such text, the file cannot be read or its digest
// differs.
bool update_bundle_sha256_matches(const char* path, const char* expected);
