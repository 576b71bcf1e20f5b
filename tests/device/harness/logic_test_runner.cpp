/*
 * Runs every case registered between __logic_cases_start and __logic_cases_end, prints each result
 * through semihosting, and supplies the crash routine that checks in the code under test reach.
 * The expect functions print a failure line and mark the running case failed without stopping it.
 * The crash routine either jumps back into an expected-crash statement or jumps to the point
 * run_case set, which ends the case. current, current_failed and crash_expected are shared state
 * that run_case resets before each case; logic_runner_report_fault reads current to name the case
 * a fault hit.
 */
#include "logic_test_runner.h"

#include <setjmp.h>
#include <stdint.h>
#include <string.h>

#include <vesk/core/check.h>

#include "logic_test.h"
#include "semihosting.h"

extern "C" {
// The bounds of the array of registered cases; every loop walks from start up to, but not
// including, end.
extern const LogicCase __logic_cases_start[];
extern const LogicCase __logic_cases_end[];
}

namespace {

const LogicCase* current = nullptr;
bool current_failed = false;
jmp_buf case_end;        // where a crash the case did not expect ends it
jmp_buf expected_crash;  // where an expected crash goes on
// Set by logic_crash_expect_begin and cleared on either outcome, so a crash after the expected
// statement is not sent back into it.
bool crash_expected = false;

void put(const char* text) {
    semihosting_write(text);
}

// Digits are written backwards from the buffer's end; 24 chars hold the 19 digits of the largest
// magnitude, a sign and the terminator. For -42: magnitude 42, then '2', '4', '-', giving "-42".
void put_number(int64_t value) {
    char text[24];
    char* p = text + sizeof text;
    *--p = '\0';
    // Negating in unsigned arithmetic keeps INT64_MIN: its magnitude 9223372036854775808 does not
    // fit int64_t but does fit uint64_t.
    uint64_t magnitude =
        value < 0 ? 0 - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
    do {
        *--p = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) *--p = '-';
    put(p);
}

// Counts the significant nibbles, at least one, so 0 prints 0x0; for 0x1f0 the count stops at 3
// because value >> 12 is 0. 19 chars fit "0x", 16 digits and the terminator.
void put_hex(uint64_t value) {
    char text[19] = "0x";
    int digits = 1;
    while (digits < 16 && (value >> (4 * digits)) != 0) ++digits;
    for (int i = 0; i < digits; ++i) {
        text[2 + i] = "0123456789abcdef"[(value >> (4 * (digits - 1 - i))) & 0xf];
    }
    text[2 + digits] = '\0';
    put(text);
}

void put_case_name() {
    put(current->group);
    put(".");
    put(current->name);
}

// Values outside -9..9 also print in hex, a negative one as its two's complement, so -16 prints
// "-16 (0xfffffffffffffff0)".
void put_value(int64_t value) {
    put_number(value);
    if (value < -9 || value > 9) {
        put(" (");
        put_hex(static_cast<uint64_t>(value));
        put(")");
    }
}

// The start of a failure's line; the case's first failure names the case.
void fail() {
    if (!current_failed) {
        put("FAILED ");
        put_case_name();
        put("\n");
    }
    current_failed = true;
    put("  ");
}

// The same with the place of the failed expectation.
void fail_at(const char* file, int line) {
    fail();
    put(file);
    put(":");
    put_number(line);
    put(": ");
}

}  // namespace

// Returns whether the expectation held; a failure prints the place and the expression text and
// marks the case failed, but the case goes on.
bool logic_expect(bool condition, const char* expression, const char* file, int line) {
    if (condition) return true;
    fail_at(file, line);
    put(expression);
    put(" is false\n");
    return false;
}

bool logic_expect_values(bool equal, int64_t actual, int64_t expected, const char* actual_text,
                         const char* expected_text, const char* file, int line) {
    if (equal) return true;
    fail_at(file, line);
    put(actual_text);
    put(" is ");
    put_value(actual);
    put(", expected ");
    put(expected_text);
    put(" = ");
    put_value(expected);
    put("\n");
    return false;
}

bool logic_expect_streq(const char* actual, const char* expected, const char* actual_text,
                        const char* file, int line) {
    // Pointer equality also covers both being null; one null and the other not fails without
    // reaching strcmp.
    if (actual == expected) return true;
    if (actual != nullptr && expected != nullptr && strcmp(actual, expected) == 0) return true;
    fail_at(file, line);
    put(actual_text);
    put(" is ");
    if (actual != nullptr) {
        put("\"");
        put(actual);
        put("\"");
    } else {
        put("null");
    }
    put(", expected ");
    if (expected != nullptr) {
        put("\"");
        put(expected);
        put("\"");
    } else {
        put("null");
    }
    put("\n");
    return false;
}

// Returns the buffer the caller's setjmp fills; a crash while the flag is set lands there with
// value 1.
jmp_buf* logic_crash_expect_begin(void) {
    crash_expected = true;
    return &expected_crash;
}

// crashed is what the caller learned from its setjmp; the flag is cleared first so any later crash
// ends the case instead.
void logic_crash_expect_end(bool crashed, const char* statement, const char* file, int line) {
    crash_expected = false;
    if (crashed) return;
    fail_at(file, line);
    put(statement);
    put(" did not crash\n");
}

// The code under test reaches the crash routine through its checks: an expected crash goes back
// to its LOGIC_EXPECT_CRASH, any other one ends the case as failed.
[[noreturn]] void __vesk_crash_implementation(const char* message) {
    // The flag is cleared before jumping so that a second crash is not taken as expected too.
    if (crash_expected) {
        crash_expected = false;
        longjmp(expected_crash, 1);
    }
    // A crash outside any case (current is null before the first case and after the last) ends the
    // whole run as failed.
    if (current == nullptr) {
        put("crash outside a case\n");
        semihosting_exit(false);
    }
    fail();
    put("crashed: ");
    // The two message constants are compared by address, not by text.
    if (message == VESK_CRASH_MESSAGE_CHECK) {
        put("vesk_check failed");
    } else if (message == VESK_CRASH_MESSAGE_ASSERT) {
        put("vesk_assert failed");
    } else {
        put(message != nullptr ? message : "Fatal Error");
    }
    put("\n");
    // Returns to run_case's setjmp with 1; the rest of the case is skipped.
    longjmp(case_end, 1);
}

namespace {

// True when the case passed.
bool run_case(const LogicCase* c) {
    current = c;
    current_failed = false;
    crash_expected = false;
    // setjmp returns 0 on the direct call, so run() starts; the longjmp from an unexpected crash
    // returns 1 and skips it.
    if (setjmp(case_end) == 0) c->run();
    return !current_failed;
}

bool same_file(const LogicCase* a, const LogicCase* b) {
    return strcmp(a->file, b->file) == 0;
}

// The case of `file` written first after `line`, or null.
const LogicCase* next_in_file(const LogicCase* file, int line) {
    const LogicCase* next = nullptr;
    // Scans the whole table on every call, so a file of n cases costs n + 1 scans.
    for (const LogicCase* c = __logic_cases_start; c != __logic_cases_end; ++c) {
        if (same_file(c, file) && c->line > line && (next == nullptr || c->line < next->line)) {
            next = c;
        }
    }
    return next;
}

}  // namespace

bool logic_runner_run_all(void) {
    uint32_t passed = 0;
    uint32_t failed = 0;
    // The compiler may place a file's entries in any order: each file's cases run in the order
    // they are written, the files in the order they are linked.
    for (const LogicCase* first = __logic_cases_start; first != __logic_cases_end; ++first) {
        // A file is taken up only at its first entry in the table; a later entry of the same file
        // finds an earlier match and is skipped.
        bool seen = false;
        for (const LogicCase* c = __logic_cases_start; c != first && !seen; ++c) {
            seen = same_file(c, first);
        }
        if (seen) continue;
        for (const LogicCase* c = next_in_file(first, 0); c != nullptr;
             c = next_in_file(c, c->line)) {
            if (run_case(c)) {
                ++passed;
                put("ok ");
                put_case_name();
                put("\n");
            } else {
                ++failed;
            }
        }
    }
    // Cleared so that a fault or crash after the run is not charged to the last case.
    current = nullptr;
    put_number(passed);
    put(" passed, ");
    put_number(failed);
    put(" failed\n");
    // An empty table also counts as failure: 0 passed gives false.
    return failed == 0 && passed > 0;
}

void logic_runner_report_fault(const char* name) {
    // Starts on a new line, since the fault may strike midway through a line of output.
    put("\n");
    put(name);
    if (current != nullptr) {
        put(" in ");
        put_case_name();
    }
    put("\n");
}
