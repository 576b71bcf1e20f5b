// The device name's rule on the device's instruction set: accepted names, and each refusal's
// reason.
#include <string.h>

#include <device_name_validate.h>
#include <vesk/core/vesk_string.h>

#include "logic_test.h"

// Up to 20 characters from letters, digits, space and the listed punctuation are accepted. 21
// characters, an empty name, only spaces and any other character are refused, and a non-ASCII name
// reports its first byte (0xc3). error is reused, so it is reset before each name.
LOGIC_CASE(DeviceName, ValidateGivesTheReason) {
    struct Case {
        const char* name;
        const char* error;  // null: accepted
    };
    const Case cases[] = {
        {"Desk 7", nullptr},
        {"!()-_=+;:,.?'|@#$", nullptr},
        {"%^&*[]{}/\\<>\"", nullptr},
        {"abcdefghijklmnopqrst", nullptr},
        {"", "Name is empty"},
        {"abcdefghijklmnopqrstu", "Name exceeds 20 characters"},
        {"   ", "Name can't consist of only spaces"},
        {"bar~1", "Disallowed character: ~"},
        {"caf\xc3\xa9", "Disallowed character: \xc3"},
    };
    VeskString* error = vesk_string_alloc();
    for (const Case& c : cases) {
        vesk_string_reset(error);
        const bool ok = device_name_validate(c.name, strlen(c.name), error);
        LOGIC_EXPECT_EQ(ok, c.error == nullptr);
        if (c.error) LOGIC_EXPECT_STREQ(vesk_string_get_cstr(error), c.error);
    }
    vesk_string_free(error);
}
