// The sorted zone list: every built-in zone once, each with the offset and letters the zone
// table gives at that moment, sorted by offset and then by name, and nothing left on the heap.
#include <gtest/gtest.h>

#include <string.h>

#include <array>
#include <set>
#include <string>
#include <vector>

#include <toolbox/tzutil.h>
#include <vesk/core/memmgr.h>

#include "firmware_test_support.h"

using namespace vesk_test;

namespace {

// The test reads these pointers after the list has been freed, so they must point at text that
// freeing the list does not release.
struct Entry {
    const char* name;
    const char* abbr_formatter;
    const char* abbr_param;
    utz_offset_t offset;
};

struct Compiled {
    // At most 200 entries are copied, while count keeps the list's full count.
    std::array<Entry, 200> entries{};
    size_t count = 0;
    size_t heap_before = 0;
    size_t heap_after = 0;
};

// Compiles the list inside the firmware for the moment `when`, copies it out and frees it. The
// free heap is taken before and after, so a leak shows as a difference.
Compiled compile_at(const utz_datetime_t& when) {
    Compiled c;
    run_firmware([&] {
        c.heap_before = memmgr_get_free_heap();
        TzutilTzInfoList list{};
        tzutil_compile_zone_list(&list, &when);
        c.count = list.count;
        for (size_t i = 0; i < list.count && i < c.entries.size(); ++i) {
            const TzutilTzInfo& e = list.entries[i];
            c.entries[i] = {e.name, e.abbr_formatter, e.abbr_param, e.offset};
        }
        tzutil_info_list_free(&list);
        c.heap_after = memmgr_get_free_heap();
    });
    return c;
}

// Noon on the given date, so that each date falls well inside a single day.
utz_datetime_t utc(uint16_t year, uint8_t month, uint8_t day) {
    utz_datetime_t dt{};
    utz_date_init(&dt.date, year, month, day);
    dt.time = {12, 0, 0};
    return dt;
}

class TzutilAt : public ::testing::TestWithParam<utz_datetime_t> {};

TEST_P(TzutilAt, EveryZoneSortedByOffsetThenName) {
    const utz_datetime_t when = GetParam();
    const Compiled c = compile_at(when);
    EXPECT_EQ(c.heap_after, c.heap_before);

    std::set<std::string> table;
    // Walks the zone table by passing the previous name, starting from nullptr and stopping at
    // nullptr.
    for (const char* n = utz_next_zone_name(nullptr); n != nullptr; n = utz_next_zone_name(n)) {
        table.insert(n);
    }
    // The set drops repeated names, so this checks that the walk gave each name only once.
    ASSERT_EQ(table.size(), utz_num_zone_names);
    ASSERT_EQ(c.count, table.size());

    std::set<std::string> listed;
    for (size_t i = 0; i < c.count; ++i) {
        const Entry& e = c.entries[i];
        SCOPED_TRACE(e.name);
        listed.insert(e.name);
        utz_zone_t zone;
        ASSERT_TRUE(utz_get_zone_by_name(e.name, &zone));
        utz_offset_t offset;
        // The expected offset and letters are computed straight from the zone at the same moment
        // and then compared with the list entry.
        const char* letters = utz_get_current_offset(&zone, &when, &offset);
        EXPECT_EQ(utz_offset_cmp(&e.offset, &offset), 0);
        EXPECT_STREQ(e.abbr_param, letters);
        EXPECT_STREQ(e.abbr_formatter, zone.abrev_formatter);
        if (i > 0) {
            const Entry& before = c.entries[i - 1];
            const int by_offset = utz_offset_cmp(&before.offset, &e.offset);
            // Strict order: a lower offset first, then a lower name at an equal offset. A name
            // listed twice at the same offset fails this check.
            EXPECT_TRUE(by_offset < 0 || (by_offset == 0 && strcmp(before.name, e.name) < 0))
                << before.name << " before " << e.name;
        }
    }
    EXPECT_EQ(listed, table);
}

// A January and a July moment, so zones with summer time are checked at both offsets. The name
// generator gives "Month1" and "Month7".
INSTANTIATE_TEST_SUITE_P(WinterAndSummer, TzutilAt,
                         ::testing::Values(utc(2026, 1, 15), utc(2026, 7, 15)),
                         [](const auto& info) {
                             return "Month" + std::to_string(info.param.date.month);
                         });

// Summer time moves a zone within the list: London is at +1 in July and at 0 in January.
TEST(Tzutil, OffsetsFollowSummerTime) {
    // Each pair is a month and London's expected offset in hours at noon on the 15th of that
    // month.
    for (auto [month, hours] : {std::pair{1, 0}, std::pair{7, 1}}) {
        const Compiled c = compile_at(utc(2026, static_cast<uint8_t>(month), 15));
        bool found = false;
        for (size_t i = 0; i < c.count; ++i) {
            if (strcmp(c.entries[i].name, "London") != 0) continue;
            found = true;
            EXPECT_EQ(c.entries[i].offset.hours, hours) << "month " << month;
            EXPECT_EQ(c.entries[i].offset.minutes, 0);
        }
        EXPECT_TRUE(found);
    }
}

}  // namespace
