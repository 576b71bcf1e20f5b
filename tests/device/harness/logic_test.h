// Pure-logic test cases that run on the device's instruction set (the test image for QEMU's
// Cortex-M33 board, tests/device).
//
//   LOGIC_CASE(Group, Name) { LOGIC_EXPECT_EQ(vesk_hal_bus_get_mask(VeskHalBusTIM2), 1u); }
//
// A case is a function; the image runs every case of every linked file once. An expectation
// that fails records the case as failed with its file and line and the case goes on. A check of
// the code under test that fires (vesk_check, vesk_assert, vesk_crash) ends the case as failed,
// unless the statement is wrapped in LOGIC_EXPECT_CRASH, which expects exactly that.
#pragma once

#include <setjmp.h>
#include <stdint.h>

#include <type_traits>
#include <utility>

struct LogicCase {
    const char* group;
    const char* name;
    void (*run)(void);
    const char* file;  // where it is written: the runner keeps the files' order and their cases'
    int line;
};

#define LOGIC_CASE(group, name)                                                                   \
    static void logic_case_##group##_##name(void);                                                \
    [[gnu::used,                                                                                  \
      gnu::section(".logic_cases")]] static const LogicCase logic_case_entry_##group##_##name = { \
        #group, #name, logic_case_##group##_##name, __FILE__, __LINE__};                          \
    static void logic_case_##group##_##name(void)

#define LOGIC_EXPECT(condition) logic_expect((condition), #condition, __FILE__, __LINE__)

// Integers and enumerations, shown as numbers when they differ.
#define LOGIC_EXPECT_EQ(actual, expected) \
    logic_expect_eq((actual), (expected), #actual, #expected, __FILE__, __LINE__)

// Zero-terminated texts (a null pointer equals only another).
#define LOGIC_EXPECT_STREQ(actual, expected) \
    logic_expect_streq((actual), (expected), #actual, __FILE__, __LINE__)

#define LOGIC_EXPECT_CRASH(statement)                                      \
    do {                                                                   \
        if (setjmp(*logic_crash_expect_begin()) == 0) {                    \
            statement;                                                     \
            logic_crash_expect_end(false, #statement, __FILE__, __LINE__); \
        } else {                                                           \
            logic_crash_expect_end(true, #statement, __FILE__, __LINE__);  \
        }                                                                  \
    } while (0)

bool logic_expect(bool condition, const char* expression, const char* file, int line);
bool logic_expect_values(bool equal, int64_t actual, int64_t expected, const char* actual_text,
                         const char* expected_text, const char* file, int line);
bool logic_expect_streq(const char* actual, const char* expected, const char* actual_text,
                        const char* file, int line);
jmp_buf* logic_crash_expect_begin(void);
void logic_crash_expect_end(bool crashed, const char* statement, const char* file, int line);

template <typename T>
constexpr int64_t logic_value(T value) {
    static_assert(std::is_integral_v<T> || std::is_enum_v<T>, "LOGIC_EXPECT_EQ compares integers");
    if constexpr (std::is_enum_v<T>) {
        return static_cast<int64_t>(static_cast<std::underlying_type_t<T>>(value));
    } else {
        return static_cast<int64_t>(value);
    }
}

// Integer types whose mixed comparisons std::cmp_equal makes exact (not bool or the characters).
template <typename T>
constexpr bool logic_is_number =
    std::is_integral_v<T> && !std::is_same_v<T, bool> && !std::is_same_v<T, char> &&
    !std::is_same_v<T, wchar_t> && !std::is_same_v<T, char8_t> && !std::is_same_v<T, char16_t> &&
    !std::is_same_v<T, char32_t>;

template <typename A, typename B>
bool logic_expect_eq(A actual, B expected, const char* actual_text, const char* expected_text,
                     const char* file, int line) {
    bool equal;
    if constexpr (logic_is_number<A> && logic_is_number<B>) {
        equal = std::cmp_equal(actual, expected);
    } else {
        equal = logic_value(actual) == logic_value(expected);
    }
    return logic_expect_values(equal, logic_value(actual), logic_value(expected), actual_text,
                               expected_text, file, line);
}
