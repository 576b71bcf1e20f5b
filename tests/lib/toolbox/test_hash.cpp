// The hash shim: MD5 and SHA-256 of known texts, fed whole and in pieces, and reuse of a
// context after finishing or discarding.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include <toolbox/hash.h>

namespace {

// Two lowercase hex digits per byte; pair has room for the terminating null that snprintf writes.
std::string hex(const uint8_t* bytes, size_t size) {
    std::string text;
    char pair[3];
    for (size_t i = 0; i < size; ++i) {
        snprintf(pair, sizeof pair, "%02x", bytes[i]);
        text += pair;
    }
    return text;
}

// Feeds the text in pieces of `piece` bytes (0: whole), `repeat` times.
std::string digest(HashType type, const std::string& text, size_t piece = 0, size_t repeat = 1) {
    // The context is initialised here and finished below, so each call is one complete digest.
    HashContext context;
    hash_init(&context, type);
    for (size_t r = 0; r < repeat; ++r) {
        if (piece == 0) {
            hash_update(&context, text.data(), text.size());
            continue;
        }
        // The last piece may be shorter: the 26-letter alphabet in pieces of 7 goes in as 7, 7, 7
        // and 5 bytes.
        for (size_t at = 0; at < text.size(); at += piece) {
            hash_update(&context, text.data() + at, std::min(piece, text.size() - at));
        }
    }
    // Sized for the largest digest; only hash_size(type) bytes of it are turned into text.
    uint8_t out[HASH_MAX_SIZE];
    hash_finish(&context, out);
    return hex(out, hash_size(type));
}

struct Vector {
    HashType type;
    std::string text;
    // How many times the text is fed in, for inputs too long to write out.
    size_t repeat;
    const char* digest;
};

const Vector kVectors[] = {
    {HashTypeMd5, "", 1, "d41d8cd98f00b204e9800998ecf8427e"},
    {HashTypeMd5, "a", 1, "0cc175b9c0f1b6a831c399e269772661"},
    {HashTypeMd5, "abc", 1, "900150983cd24fb0d6963f7d28e17f72"},
    {HashTypeMd5, "message digest", 1, "f96b697d7cb7938d525a2f31aaf161d0"},
    {HashTypeMd5, "abcdefghijklmnopqrstuvwxyz", 1, "c3fcd3d76192e4007dfb496cca67e13b"},
    {HashTypeMd5, "1234567890", 8, "57edf4a22be3c955ac49da2e2107b67a"},
    {HashTypeSha256, "", 1, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {HashTypeSha256, "abc", 1, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {HashTypeSha256, "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq", 1,
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {HashTypeSha256, "a", 1000000,
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

// Each vector is fed whole, in 7-byte pieces and one byte at a time, so the pieces fall across the
// 64-byte blocks of both algorithms in different ways and must give the same digest.
TEST(Hash, KnownVectors) {
    for (const Vector& v : kVectors) {
        // Only the first 20 characters of the text are shown, which keeps the longer texts' labels
        // short.
        SCOPED_TRACE(::testing::Message() << (v.type == HashTypeMd5 ? "MD5 " : "SHA-256 ") << "\""
                                          << v.text.substr(0, 20) << "\" x" << v.repeat);
        EXPECT_EQ(digest(v.type, v.text, 0, v.repeat), v.digest);
        EXPECT_EQ(digest(v.type, v.text, 7, v.repeat), v.digest);
        EXPECT_EQ(digest(v.type, v.text, 1, v.repeat), v.digest);
    }
}

TEST(Hash, Sizes) {
    EXPECT_EQ(hash_size(HashTypeMd5), 16u);
    EXPECT_EQ(hash_size(HashTypeSha256), 32u);
}

// A context starts over after finish and after discard; the first digest leaves nothing behind.
TEST(Hash, ContextIsReusable) {
    // A SHA-256 context is discarded twice and then reused for MD5, to show that neither the type
    // nor the data carries over.
    HashContext context;
    uint8_t out[HASH_MAX_SIZE];
    hash_init(&context, HashTypeSha256);
    hash_update(&context, "something else", 14);
    hash_discard(&context);
    hash_discard(&context);  // an ended context may be discarded again
    hash_init(&context, HashTypeMd5);
    hash_update(&context, "abc", 3);
    hash_finish(&context, out);
    // Equals the MD5 vector for "abc", so the discarded data left nothing in the context.
    EXPECT_EQ(hex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
    // A second identical round after finish must give the same digest, so finish itself starts the
    // context over.
    hash_init(&context, HashTypeMd5);
    hash_update(&context, "abc", 3);
    hash_finish(&context, out);
    EXPECT_EQ(hex(out, 16), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
