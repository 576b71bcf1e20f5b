// Message digests (MD5 and SHA-256) behind one small interface, so that callers do not depend
// on the cryptography library's version: each supported library version is one back-end file
// (hash_<backend>.cpp) that the build picks.
//
// A context lives where the caller puts it (a local, a member): hash_init starts a digest,
// hash_update feeds it, and hash_finish writes the digest and ends it; hash_discard ends a
// digest without output (a failed read half-way through a file). An ended context may be
// started again. The library reporting a failure is a broken invariant: the software digests
// have no failure mode.
#pragma once

#include <stddef.h>
#include <stdint.h>

typedef enum : uint8_t {
    HashTypeMd5 = 0,
    HashTypeSha256 = 1,
} HashType;

constexpr size_t HASH_MD5_SIZE = 16;
constexpr size_t HASH_SHA256_SIZE = 32;
constexpr size_t HASH_MAX_SIZE = HASH_SHA256_SIZE;

// Room for the library's own context; each back end checks its contexts fit.
constexpr size_t HASH_STATE_SIZE = 128;

typedef struct {
    alignas(8) unsigned char state[HASH_STATE_SIZE];
    HashType type;
    bool started;
} HashContext;

// The digest size of a type: 16 or 32 bytes.
size_t hash_size(HashType type);

void hash_init(HashContext* context, HashType type);
void hash_update(HashContext* context, const void* data, size_t size);
// Writes hash_size(type) bytes to `output` and ends the digest.
void hash_finish(HashContext* context, uint8_t* output);
void hash_discard(HashContext* context);
