// The provider behind the sign-message keys (tls_port_openssl_key.h). Its key management "EC"
// keeps the public half as an ordinary key of OpenSSL's default provider (for the parameters
// OpenSSL asks of a key, and for comparing it with its certificate's key), and its binding to the
// port's function; its signature "ECDSA_917" gathers the message and signs it whole through that
// function. It is loaded into a library context of its own, where it is the only provider, so
// no other fetch of the process ever finds it.
#include "tls_port_openssl_key.h"

#include <string.h>

#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/params.h>
#include <openssl/provider.h>

#include <mongoose_tls_port.h>

namespace {

// Name of the import parameter that carries a Binding as its raw bytes; key_import copies those
// bytes into the key by value.
constexpr char kBindingParam[] = "vesk-sign-binding";
constexpr size_t kMaxSignature = 72;  // DER ECDSA P-256

// The port's signing function and the opaque context handed back to it on each call. It travels
// through OpenSSL's import as plain bytes, so its size must equal what key_import checks.
struct Binding {
    void* context;
    TlsPortOpensslSignFn sign;
};

// The provider's key data. pub is owned here and freed in key_free. binding stays zeroed until an
// import carries one, and key_has reports a private half only once sign is set.
struct SignKey {
    EVP_PKEY* pub;  // of the default provider
    Binding binding;
};

// State of one signing operation. md is an MG_TLS_MD_ code chosen at init. message and len gather
// the update data; the buffer is owned here and is released on the next init or on free.
struct SignCtx {
    SignKey* key;
    int md;
    unsigned char* message;
    size_t len;
};

// Key management.
void* key_new(void*) {
    // Zeroed, so pub and binding.sign start null, which key_has, key_free and sig_digest_sign_init
    // all rely on.
    return OPENSSL_zalloc(sizeof(SignKey));
}

void key_free(void* keydata) {
    auto* k = static_cast<SignKey*>(keydata);
    if (k == nullptr) return;
    EVP_PKEY_free(k->pub);
    OPENSSL_free(k);
}

int key_has(const void* keydata, int selection) {
    const auto* k = static_cast<const SignKey*>(keydata);
    if (k == nullptr) return 0;
    // No private key bytes are held: the private half counts as present exactly when a sign
    // function is bound.
    if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) && k->binding.sign == nullptr) return 0;
    if ((selection & (OSSL_KEYMGMT_SELECT_PUBLIC_KEY | OSSL_KEYMGMT_SELECT_DOMAIN_PARAMETERS)) &&
        k->pub == nullptr) {
        return 0;
    }
    return 1;
}

int key_import(void* keydata, int, const OSSL_PARAM params[]) {
    auto* k = static_cast<SignKey*>(keydata);
    if (k == nullptr) return 0;
    const OSSL_PARAM* b = OSSL_PARAM_locate_const(params, kBindingParam);
    if (b != nullptr) {
        // The bytes are copied straight into the struct, so any other type or size refuses the
        // whole import.
        if (b->data_type != OSSL_PARAM_OCTET_STRING || b->data_size != sizeof(Binding)) return 0;
        memcpy(&k->binding, b->data, sizeof(Binding));
    }
    // The public half is rebuilt from the same params (group name and point) in the process's
    // default library context, restricted to the default provider by its property.
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(nullptr, "EC", "provider=default");
    EVP_PKEY* pub = nullptr;
    const bool ok =
        c != nullptr && EVP_PKEY_fromdata_init(c) == 1 &&
        EVP_PKEY_fromdata(c, &pub, EVP_PKEY_PUBLIC_KEY, const_cast<OSSL_PARAM*>(params)) == 1;
    EVP_PKEY_CTX_free(c);
    if (!ok) return 0;
    // Replaces any earlier public half, so a second import into the same key does not leak the
    // first.
    EVP_PKEY_free(k->pub);
    k->pub = pub;
    return 1;
}

// One list serves both import and export types. The binding parameter is listed so that OpenSSL
// hands it through to key_import.
const OSSL_PARAM kImportTypes[] = {
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
    OSSL_PARAM_octet_string(kBindingParam, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM* key_import_types(int) {
    return kImportTypes;
}

// Only the public half leaves: a key that cannot sign elsewhere is never moved elsewhere.
int key_export(void* keydata, int selection, OSSL_CALLBACK* cb, void* arg) {
    auto* k = static_cast<SignKey*>(keydata);
    // Any selection that includes the private bit fails, even when public bits are asked for as
    // well.
    if (k == nullptr || k->pub == nullptr || (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY)) {
        return 0;
    }
    OSSL_PARAM* params = nullptr;
    // todata allocates the parameter list; it is freed after the callback whatever the callback
    // returns.
    if (EVP_PKEY_todata(k->pub, EVP_PKEY_PUBLIC_KEY, &params) != 1) return 0;
    const int r = cb(params, arg);
    OSSL_PARAM_free(params);
    return r;
}

const OSSL_PARAM* key_export_types(int) {
    return kImportTypes;
}

int key_get_params(void* keydata, OSSL_PARAM params[]) {
    auto* k = static_cast<SignKey*>(keydata);
    if (k == nullptr || k->pub == nullptr) return 0;
    // MAX_SIZE is answered first with the DER bound; every other requested parameter is answered
    // by the default provider's public key.
    if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE)) {
        if (!OSSL_PARAM_set_int(p, static_cast<int>(kMaxSignature))) return 0;
    }
    return EVP_PKEY_get_params(k->pub, params);
}

const OSSL_PARAM kGettable[] = {
    OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
    OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
    OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, nullptr, 0),
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_DEFAULT_DIGEST, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_PUB_KEY, nullptr, 0),
    OSSL_PARAM_octet_string(OSSL_PKEY_PARAM_ENCODED_PUBLIC_KEY, nullptr, 0),
    OSSL_PARAM_utf8_string(OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, nullptr, 0),
    OSSL_PARAM_END,
};

const OSSL_PARAM* key_gettable_params(void*) {
    return kGettable;
}

// Signing with this key is routed to this provider's own signature entry, so EVP_DigestSign
// fetches kSignatureAlgorithms rather than some other ECDSA.
const char* key_operation_name(int operation_id) {
    return operation_id == OSSL_OP_SIGNATURE ? "ECDSA_917" : nullptr;
}

// Only the public halves are compared, and bindings are ignored, so a key bound to the port
// matches a plain key with the same point.
int key_match(const void* a, const void* b, int) {
    const auto* k1 = static_cast<const SignKey*>(a);
    const auto* k2 = static_cast<const SignKey*>(b);
    return k1 != nullptr && k2 != nullptr && k1->pub != nullptr && k2->pub != nullptr &&
           EVP_PKEY_eq(k1->pub, k2->pub) == 1;
}

using Fn = void (*)(void);
// OSSL_DISPATCH stores every function as void(*)(void); OpenSSL casts each entry back by its
// function id, so every function's real signature must match its id.
template <typename F>
Fn fn(F f) {
    return reinterpret_cast<Fn>(f);
}

const OSSL_DISPATCH kKeyFunctions[] = {
    {OSSL_FUNC_KEYMGMT_NEW, fn(key_new)},
    {OSSL_FUNC_KEYMGMT_FREE, fn(key_free)},
    {OSSL_FUNC_KEYMGMT_HAS, fn(key_has)},
    {OSSL_FUNC_KEYMGMT_IMPORT, fn(key_import)},
    {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, fn(key_import_types)},
    {OSSL_FUNC_KEYMGMT_EXPORT, fn(key_export)},
    {OSSL_FUNC_KEYMGMT_EXPORT_TYPES, fn(key_export_types)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, fn(key_get_params)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, fn(key_gettable_params)},
    {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, fn(key_operation_name)},
    {OSSL_FUNC_KEYMGMT_MATCH, fn(key_match)},
    {0, nullptr},
};

// The signature.
void* sig_new(void*, const char*) {
    // Zeroed, so message is null and len is 0 before any init.
    return OPENSSL_zalloc(sizeof(SignCtx));
}

void sig_free(void* ctx) {
    auto* c = static_cast<SignCtx*>(ctx);
    if (c == nullptr) return;
    OPENSSL_free(c->message);
    OPENSSL_free(c);
}

// A deep copy: the message buffer is duplicated so each context frees its own. The key pointer is
// shared and owned by neither.
void* sig_dup(void* ctx) {
    auto* c = static_cast<SignCtx*>(ctx);
    auto* d = static_cast<SignCtx*>(OPENSSL_zalloc(sizeof(SignCtx)));
    if (d == nullptr) return nullptr;
    *d = *c;
    d->message = nullptr;
    if (c->len > 0) {
        d->message = static_cast<unsigned char*>(OPENSSL_memdup(c->message, c->len));
        if (d->message == nullptr) {
            OPENSSL_free(d);
            return nullptr;
        }
    }
    return d;
}

// A null name, meaning no digest was given, is taken as SHA-256. Otherwise the name is fetched,
// for example "SHA2-384" gives NID_sha384 and then MG_TLS_MD_SHA384. A name that fetches nothing
// gives NID_undef and then MG_TLS_MD_NONE.
int md_of_name(const char* name) {
    if (name == nullptr) return MG_TLS_MD_SHA256;
    EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
    const int nid = md != nullptr ? EVP_MD_get_type(md) : NID_undef;
    EVP_MD_free(md);
    return tls_port_openssl_md_of_nid(nid);
}

// Any digest is taken here: the key's function refuses the ones it cannot sign with, and says so.
int sig_digest_sign_init(void* ctx, const char* mdname, void* provkey, const OSSL_PARAM[]) {
    auto* c = static_cast<SignCtx*>(ctx);
    auto* k = static_cast<SignKey*>(provkey);
    // Keys without a bound function are refused here, so sign_whole can call binding.sign without
    // checking it again.
    if (k == nullptr || k->binding.sign == nullptr) return 0;
    c->key = k;
    c->md = md_of_name(mdname);
    // Drops any message left from an earlier use of the context, so a re-init starts empty.
    OPENSSL_free(c->message);
    c->message = nullptr;
    c->len = 0;
    return 1;
}

int sig_digest_sign_update(void* ctx, const unsigned char* data, size_t len) {
    auto* c = static_cast<SignCtx*>(ctx);
    // A zero-length update returns early, so realloc is never asked for a size of zero while the
    // buffer is still empty.
    if (len == 0) return 1;
    // The buffer grows to hold everything seen so far. For example, updates of 10 and then 20
    // bytes leave len at 30. If realloc fails, the old buffer is kept and still owned.
    auto* grown = static_cast<unsigned char*>(OPENSSL_realloc(c->message, c->len + len));
    if (grown == nullptr) return 0;
    memcpy(grown + c->len, data, len);
    c->message = grown;
    c->len += len;
    return 1;
}

int sign_whole(SignCtx* c, unsigned char* sig, size_t* siglen, size_t sigsize,
               const unsigned char* message, size_t len) {
    // A null sig is OpenSSL's size query: it is answered with the 72-byte bound, and the port's
    // function is not called.
    if (sig == nullptr) {
        *siglen = kMaxSignature;
        return 1;
    }
    size_t out = 0;
    const int r =
        c->key->binding.sign(c->key->binding.context, c->md, message, len, sig, sigsize, &out);
    // The port's function returns 0 on success. A nonzero return, an empty result, or a result
    // larger than sigsize each count as failure.
    if (r != 0 || out == 0 || out > sigsize) return 0;
    *siglen = out;
    return 1;
}

int sig_digest_sign_final(void* ctx, unsigned char* sig, size_t* siglen, size_t sigsize) {
    auto* c = static_cast<SignCtx*>(ctx);
    // Signs the gathered message whole. The buffer is not released here; the next init or free
    // releases it.
    return sign_whole(c, sig, siglen, sigsize, c->message, c->len);
}

int sig_digest_sign(void* ctx, unsigned char* sig, size_t* siglen, size_t sigsize,
                    const unsigned char* tbs, size_t tbslen) {
    // One-shot path: tbs is signed directly, and any data gathered by earlier updates plays no
    // part.
    return sign_whole(static_cast<SignCtx*>(ctx), sig, siglen, sigsize, tbs, tbslen);
}

const OSSL_DISPATCH kSignatureFunctions[] = {
    {OSSL_FUNC_SIGNATURE_NEWCTX, fn(sig_new)},
    {OSSL_FUNC_SIGNATURE_FREECTX, fn(sig_free)},
    {OSSL_FUNC_SIGNATURE_DUPCTX, fn(sig_dup)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, fn(sig_digest_sign_init)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, fn(sig_digest_sign_update)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, fn(sig_digest_sign_final)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN, fn(sig_digest_sign)},
    {0, nullptr},
};

// The provider.
constexpr char kProviderName[] = "vesk-sign-message";

// The property provider=vesk-sign-message, and a fetch by either EC or id-ecPublicKey in this
// provider's context finds this key management.
const OSSL_ALGORITHM kKeyAlgorithms[] = {
    {"EC:id-ecPublicKey", "provider=vesk-sign-message", kKeyFunctions, "sign-message EC key"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM kSignatureAlgorithms[] = {
    {"ECDSA_917", "provider=vesk-sign-message", kSignatureFunctions, "ECDSA by the key itself"},
    {nullptr, nullptr, nullptr, nullptr},
};

// Setting no_cache to 0 lets OpenSSL cache these tables. Every other operation gets null, so the
// provider offers only key management and signature.
const OSSL_ALGORITHM* provider_query(void*, int operation_id, int* no_cache) {
    *no_cache = 0;
    if (operation_id == OSSL_OP_KEYMGMT) return kKeyAlgorithms;
    if (operation_id == OSSL_OP_SIGNATURE) return kSignatureAlgorithms;
    return nullptr;
}

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, fn(provider_query)},
    {0, nullptr},
};

// The core handle is kept as the provider context; none of the functions here read it.
int provider_init(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH*, const OSSL_DISPATCH** out,
                  void** provctx) {
    *out = kProviderFunctions;
    *provctx = const_cast<OSSL_CORE_HANDLE*>(handle);
    return 1;
}

// The library context of the provider, made once and kept for the process.
OSSL_LIB_CTX* provider_context() {
    // A static local, made on the first call only. A failure is kept too, and every later call
    // gets null without a new attempt.
    static OSSL_LIB_CTX* context = [] {
        OSSL_LIB_CTX* lib = OSSL_LIB_CTX_new();
        if (lib == nullptr || OSSL_PROVIDER_add_builtin(lib, kProviderName, provider_init) != 1 ||
            OSSL_PROVIDER_load(lib, kProviderName) == nullptr) {
            return static_cast<OSSL_LIB_CTX*>(nullptr);
        }
        return lib;
    }();
    return context;
}

}  // namespace

// Maps digest NIDs to the port's MG_TLS_MD codes. Any NID not listed, including NID_undef, maps to
// MG_TLS_MD_NONE.
int tls_port_openssl_md_of_nid(int nid) {
    switch (nid) {
        case NID_sha1:
            return MG_TLS_MD_SHA1;
        case NID_sha224:
            return MG_TLS_MD_SHA224;
        case NID_sha256:
            return MG_TLS_MD_SHA256;
        case NID_sha384:
            return MG_TLS_MD_SHA384;
        case NID_sha512:
            return MG_TLS_MD_SHA512;
        default:
            return MG_TLS_MD_NONE;
    }
}

EVP_PKEY* tls_port_openssl_sign_key(X509* leaf, void* context, TlsPortOpensslSignFn sign) {
    // X509_get0_pubkey lends the certificate's key, so it is not freed here.
    EVP_PKEY* pub = leaf != nullptr ? X509_get0_pubkey(leaf) : nullptr;
    OSSL_LIB_CTX* lib = provider_context();
    if (pub == nullptr || lib == nullptr || !EVP_PKEY_is_a(pub, "EC")) return nullptr;
    // Fixed buffers: a group name of up to 63 characters plus NUL, and a point of up to 160 bytes,
    // which holds an uncompressed P-256 point of 65. Anything larger makes the lookup fail, and
    // null is returned.
    char group[64] = {};
    unsigned char point[160];
    size_t point_len = 0;
    if (EVP_PKEY_get_utf8_string_param(pub, OSSL_PKEY_PARAM_GROUP_NAME, group, sizeof group,
                                       nullptr) != 1 ||
        EVP_PKEY_get_octet_string_param(pub, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point,
                                        &point_len) != 1) {
        // Clears the error queue, so a failed lookup leaves no stale error behind for the caller.
        ERR_clear_error();
        return nullptr;
    }
    // The binding is copied into the key during import, so this local may go out of scope. The key
    // stores context as a pointer, though, so context must stay valid for as long as the key is
    // used.
    Binding binding{context, sign};
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_PKEY_PARAM_GROUP_NAME, group, 0),
        OSSL_PARAM_construct_octet_string(OSSL_PKEY_PARAM_PUB_KEY, point, point_len),
        OSSL_PARAM_construct_octet_string(kBindingParam, &binding, sizeof binding),
        OSSL_PARAM_construct_end(),
    };
    // The fetch runs in the provider's own context, where this provider is the only one loaded, so
    // the import reaches key_import with the binding.
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_from_name(lib, "EC", nullptr);
    EVP_PKEY* key = nullptr;
    // KEYPAIR selection, so the key is built as one with a private half, which key_has confirms
    // through the bound function.
    if (c == nullptr || EVP_PKEY_fromdata_init(c) != 1 ||
        EVP_PKEY_fromdata(c, &key, EVP_PKEY_KEYPAIR, params) != 1) {
        key = nullptr;
    }
    EVP_PKEY_CTX_free(c);
    // Cleared on success as well, so the caller sees only a key, owned by the caller, or null, and
    // no queued errors either way.
    ERR_clear_error();
    return key;
}
