// Value lookups, hex text and property output.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>

#include <toolbox/hex.h>
#include <toolbox/property.h>
#include <toolbox/value_index.h>
#include <vesk/core/memmgr.h>

#include "firmware_test_support.h"

using namespace vesk_test;
using ::testing::ElementsAre;

namespace {

// value_index_string returns the index of the first entry equal to the value among the first
// `count` entries, and 0 when none is equal. "low" sits at 2 and 4, and the first one wins. The
// nullptr entry at 1 is passed over without matching "". With count 3, "high" at 3 is out of
// range, so it gives 0. The prefix "lo" does not match. Count 0 matches nothing.
TEST(ValueIndex, FirstEqualEntryOrTheFallback) {
    const char* const values[] = {"auto", nullptr, "low", "high", "low"};
    struct {
        const char* value;
        size_t count;
        size_t index;
    } cases[] = {
        {"auto", 5, 0}, {"low", 5, 2},  {"high", 5, 3}, {"medium", 5, 0},
        {"", 5, 0},     {"high", 3, 0}, {"lo", 5, 0},   {"auto", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(value_index_string(c.value, values, c.count), c.index)
            << "\"" << c.value << "\" in " << c.count;
    }
}

// Starting the string with "old content" shows that the hex text replaces the string's content
// instead of being added to it.
TEST(Hex, BytesToLowercaseText) {
    char out[3][80] = {};
    run_firmware([&] {
        VeskString* s = vesk_string_alloc_set_str("old content");
        const uint8_t bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x12, 0xAB};
        hex_bytes_to_string(bytes, sizeof bytes, s);
        snprintf(out[0], sizeof out[0], "%s", vesk_string_get_cstr(s));
        // A length of 0 leaves the string empty, which the brackets make visible as "[]".
        hex_bytes_to_string(bytes, 0, s);
        snprintf(out[1], sizeof out[1], "[%s]", vesk_string_get_cstr(s));
        uint8_t uid[12];
        // The twelve bytes 0xF0 to 0xFB give 24 lowercase digits, two per byte and in order.
        for (size_t i = 0; i < sizeof uid; ++i) uid[i] = static_cast<uint8_t>(0xF0 + i);
        hex_bytes_to_string(uid, sizeof uid, s);
        snprintf(out[2], sizeof out[2], "%s", vesk_string_get_cstr(s));
        vesk_string_free(s);
    });
    EXPECT_STREQ(out[0], "000fa0ff12ab");
    EXPECT_STREQ(out[1], "[]");
    EXPECT_STREQ(out[2], "f0f1f2f3f4f5f6f7f8f9fafb");
}

// Each output call becomes one line: the context's prefix, the key, "=", the value, and " (last)"
// when the last flag is set.
Trace g_properties;

void record_property(const char* key, const char* value, bool last, void* context) {
    g_properties.addf("%s%s=%s%s", static_cast<const char*>(context), key, value,
                      last ? " (last)" : "");
}

// Keys are the parts joined by the separator; the value is formatted or given as text; the
// work buffers are reused, so a short value after a long one shows nothing of the long one.
TEST(Property, KeysValuesAndTheLastFlag) {
    // Clears the lines left by an earlier run, so the list holds only this test's calls.
    g_properties.count = 0;
    size_t heap_before = 0;
    size_t heap_after = 0;
    run_firmware([&] {
        // Compared with the free heap at the end, to show that the calls keep nothing allocated
        // once the context's two strings are freed.
        heap_before = memmgr_get_free_heap();
        PropertyValueContext ctx = {
            .key = vesk_string_alloc(),
            .value = vesk_string_alloc(),
            .out = record_property,
            .sep = '_',
            .last = false,
            .context = const_cast<char*>("> "),
        };
        // With a null format, the argument after the key parts is used as the value text; 3 is the
        // number of key parts.
        property_value_out(&ctx, nullptr, 3, "u5", "firmware", "branch", "main-long-name");
        property_value_out(&ctx, "%d", 3, "u5", "otp1", "target", 45);
        // The format takes the two numbers after the two key parts: 0xab and 0x0c give "ab:0c".
        property_value_out(&ctx, "%02x:%02x", 2, "u5", "mac", 0xab, 0x0c);
        // The value "y", written after "main-long-name", shows no leftover of the longer text in
        // the reused buffer.
        property_value_out(&ctx, nullptr, 1, "x", "y");
        // The new separator and the last flag take effect only from the next call.
        ctx.sep = '.';
        ctx.last = true;
        property_value_out(&ctx, "%s", 4, "a", "b", "c", "d", "true");
        vesk_string_free(ctx.key);
        vesk_string_free(ctx.value);
        heap_after = memmgr_get_free_heap();
    });
    EXPECT_THAT(g_properties.list(),
                ElementsAre("> u5_firmware_branch=main-long-name", "> u5_otp1_target=45",
                            "> u5_mac=ab:0c", "> x=y", "> a.b.c.d=true (last)"));
    EXPECT_EQ(heap_after, heap_before);
}

}  // namespace
