// The hash back end for mbedTLS 2.28, whose int-returning digest calls are the "_ret" forms.
#include "hash.h"

#include <new>

#include <mbedtls/md5.h>
#include <mbedtls/sha256.h>

#include <vesk/core/check.h>

// The library contexts are placement-constructed in HashContext::state, which is alignas(8), so
// size or alignment beyond that stops the build.
static_assert(sizeof(mbedtls_md5_context) <= HASH_STATE_SIZE);
static_assert(sizeof(mbedtls_sha256_context) <= HASH_STATE_SIZE);
static_assert(alignof(mbedtls_md5_context) <= 8 && alignof(mbedtls_sha256_context) <= 8);

namespace {

mbedtls_md5_context* hash_md5(HashContext* context) {
    // std::launder yields a pointer usable as the object that placement new created inside the
    // byte array.
    return std::launder(reinterpret_cast<mbedtls_md5_context*>(context->state));
}

mbedtls_sha256_context* hash_sha256(HashContext* context) {
    return std::launder(reinterpret_cast<mbedtls_sha256_context*>(context->state));
}

// Frees the library context and clears started, so a later hash_discard does nothing and hash_init
// may start the context again.
void hash_end(HashContext* context) {
    if (context->type == HashTypeMd5) {
        mbedtls_md5_free(hash_md5(context));
    } else {
        mbedtls_sha256_free(hash_sha256(context));
    }
    context->started = false;
}

}  // namespace

size_t hash_size(HashType type) {
    vesk_check(type == HashTypeMd5 || type == HashTypeSha256);
    return type == HashTypeMd5 ? HASH_MD5_SIZE : HASH_SHA256_SIZE;
}

void hash_init(HashContext* context, HashType type) {
    vesk_check(context != nullptr && (type == HashTypeMd5 || type == HashTypeSha256));
    // The type is stored so that every later call on this context picks the same library's
    // functions.
    context->type = type;
    if (type == HashTypeMd5) {
        auto* md5 = new (context->state) mbedtls_md5_context;
        mbedtls_md5_init(md5);
        vesk_check(mbedtls_md5_starts_ret(md5) == 0);
    } else {
        auto* sha256 = new (context->state) mbedtls_sha256_context;
        mbedtls_sha256_init(sha256);
        // The 0 argument selects SHA-256 rather than SHA-224.
        vesk_check(mbedtls_sha256_starts_ret(sha256, 0) == 0);
    }
    context->started = true;
}

void hash_update(HashContext* context, const void* data, size_t size) {
    // Feeding a context that was never started, or one already finished, is a broken invariant.
    vesk_check(context != nullptr && context->started && (data != nullptr || size == 0));
    const auto* bytes = static_cast<const unsigned char*>(data);
    if (context->type == HashTypeMd5) {
        vesk_check(mbedtls_md5_update_ret(hash_md5(context), bytes, size) == 0);
    } else {
        vesk_check(mbedtls_sha256_update_ret(hash_sha256(context), bytes, size) == 0);
    }
}

void hash_finish(HashContext* context, uint8_t* output) {
    vesk_check(context != nullptr && context->started && output != nullptr);
    if (context->type == HashTypeMd5) {
        vesk_check(mbedtls_md5_finish_ret(hash_md5(context), output) == 0);
    } else {
        vesk_check(mbedtls_sha256_finish_ret(hash_sha256(context), output) == 0);
    }
    // Finishing ends the digest, so another update or finish needs a new hash_init first.
    hash_end(context);
}

void hash_discard(HashContext* context) {
    vesk_check(context != nullptr);
    // Unlike finish, discard accepts a context that was never started or has already ended.
    if (context->started) hash_end(context);
}
