// The co-processor's information list fed item by item as its channel delivers them: NotReady
// until the item marked last (even for a key already received), the first of two equal keys,
// is_last only on the final item, and what a peer may get wrong (a second list, an item of the
// wrong size) logged and dropped.
#include <gtest/gtest.h>

#include <stdio.h>
#include <string.h>

#include <string>

#include <intercom_records/intercom_records.h>
#include <sl_info.h>

#include "firmware_test_support.h"
#include "log_capture_support.h"

namespace {

// Captures log messages from the firmware run; run() resets it before each body so the counts
// belong to a single test.
vesk_test::LogCapture g_log;

// Encodes one item as a full-size frame and hands it straight to the receive callback, bypassing
// the link, so the test controls the order of arrival exactly.
void feed(SlInfo* info, const char* key, const char* value, bool is_last) {
    uint8_t payload[kSlInfoIntercomFrameSize];
    sl_info_intercom_frame_write(key, value, is_last,
                                 std::span<uint8_t, kSlInfoIntercomFrameSize>(payload));
    sl_info_intercom_rx_callback(payload, sizeof payload, info);
}

// Stores the body behind a static pointer because the firmware entry takes a capture-less lambda;
// the body stays alive for the whole call to run_firmware.
template <typename F>
void run(F body) {
    static F* g_body;
    g_body = &body;
    g_log.size = 0;
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    // The handler and the debug level are installed before the scheduler starts, so debug lines
    // such as "Data ready" from the first item on are captured.
    config.before_scheduler = [] {
        vesk_log_add_handler({vesk_test::LogCapture::handler, &g_log});
        vesk_log_set_level(VeskLogLevelDebug);
    };
    vesk_test::run_firmware([] { (*g_body)(); }, config);
}

// Counts the messages that contain the text, so each message adds at most one.
size_t log_count(const std::string& text) {
    size_t n = 0;
    for (const std::string& m : g_log.messages()) n += m.find(text) != std::string::npos;
    return n;
}

}  // namespace

TEST(SlInfo, NotReadyUntilTheLastItemThenFirstOfEqualKeys) {
    static SlInfoStatus before, version, mac, missing;
    static char version_value[16], mac_value[16];
    run([] {
        SlInfo* info = sl_info_alloc();
        const char* value = nullptr;
        feed(info, "sl_nwp_firmware", "1.2.3", false);
        // The key has already been received, but the list is not marked complete yet, so the
        // lookup still returns NotReady.
        before = sl_info_get_value(info, "sl_nwp_firmware", &value);
        feed(info, "sl_wifi_mac", "first", false);
        // A second item with the same key: the lookups after this expect the first value, "first".
        feed(info, "sl_wifi_mac", "second", true);
        version = sl_info_get_value(info, "sl_nwp_firmware", &value);
        // On failure the value may be null, so an empty string is printed in its place.
        snprintf(version_value, sizeof version_value, "%s", value ? value : "");
        mac = sl_info_get_value(info, "sl_wifi_mac", &value);
        snprintf(mac_value, sizeof mac_value, "%s", value ? value : "");
        missing = sl_info_get_value(info, "SL_WIFI_MAC", &value);
        sl_info_free(info);
    });
    EXPECT_EQ(before, SlInfoStatusNotReady);
    EXPECT_EQ(version, SlInfoStatusOk);
    EXPECT_STREQ(version_value, "1.2.3");
    EXPECT_EQ(mac, SlInfoStatusOk);
    EXPECT_STREQ(mac_value, "first");
    EXPECT_EQ(missing, SlInfoStatusNotFound) << "keys are case-sensitive";
    EXPECT_EQ(log_count("Data ready"), 1u);
}

TEST(SlInfo, ValuesInArrivalOrderIsLastOnTheFinalOnly) {
    static SlInfoStatus not_ready, ok;
    static char seen[64];
    run([] {
        seen[0] = 0;
        SlInfo* info = sl_info_alloc();
        // Appends "key=value;" for each item, with " last" added on the final one, and snprintf is
        // bounded by the space left in seen.
        const auto collect = [](const char* key, const char* value, bool is_last, void*) {
            const size_t used = strlen(seen);
            snprintf(seen + used, sizeof seen - used, "%s=%s%s;", key, value,
                     is_last ? " last" : "");
        };
        // Before any item arrives the call returns NotReady without calling collect, as the
        // expected string, which starts at "a=1", shows.
        not_ready = sl_info_get_values(info, collect, nullptr);
        feed(info, "a", "1", false);
        feed(info, "b", "2", false);
        feed(info, "c", "3", true);
        ok = sl_info_get_values(info, collect, nullptr);
        sl_info_free(info);
    });
    EXPECT_EQ(not_ready, SlInfoStatusNotReady);
    EXPECT_EQ(ok, SlInfoStatusOk);
    EXPECT_STREQ(seen, "a=1;b=2;c=3 last;");
}

// One item marked last is a whole list; a second list, and an item of another size, are
// logged and change nothing.
TEST(SlInfo, OneItemListThenWhatThePeerGetsWrongIsIgnored) {
    static SlInfoStatus ready, again;
    static char value_after[8];
    static size_t count_after = 0;
    run([] {
        SlInfo* info = sl_info_alloc();
        const char* value = nullptr;
        // One byte short of a full frame; the expected log line "Malformed item of 258 bytes"
        // means the frame size is 259.
        uint8_t short_item[kSlInfoIntercomFrameSize - 1] = {'k', 0};
        sl_info_intercom_rx_callback(short_item, sizeof short_item, info);
        feed(info, "only", "one", true);
        ready = sl_info_get_value(info, "only", &value);
        // Both this item and the next one, although the next is marked last, arrive after the list
        // is complete: each is logged and dropped, which gives the log count of 2.
        feed(info, "only", "two", false);
        feed(info, "late", "x", true);
        again = sl_info_get_value(info, "late", &value);
        // The value must still be "one", since the later "two" was dropped.
        sl_info_get_value(info, "only", &value);
        snprintf(value_after, sizeof value_after, "%s", value);
        count_after = 0;
        sl_info_get_values(
            info, [](const char*, const char*, bool, void*) { ++count_after; }, nullptr);
        sl_info_free(info);
    });
    EXPECT_EQ(ready, SlInfoStatusOk);
    EXPECT_EQ(again, SlInfoStatusNotFound);
    EXPECT_STREQ(value_after, "one");
    EXPECT_EQ(count_after, 1u);
    EXPECT_EQ(log_count("Malformed item of 258 bytes"), 1u);
    EXPECT_EQ(log_count("Item after the list was complete"), 2u);
}
