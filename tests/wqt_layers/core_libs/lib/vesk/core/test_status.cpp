// The numeric values of the status codes, wait constants, flag options and errors and thread
// signals: callers compare results against them and logs print them, so they are interface.
#include <gtest/gtest.h>

#include <vesk/core/status.h>

namespace {

TEST(Status, ValuesAreTheSystemsOwn) {
    struct Case {
        const char* name;
        int64_t value;
        int64_t expected;
    };
    const Case cases[] = {
        {"VeskStatusOk", VeskStatusOk, 0},
        {"VeskStatusError", VeskStatusError, -1},
        {"VeskStatusErrorTimeout", VeskStatusErrorTimeout, -2},
        {"VeskStatusErrorResource", VeskStatusErrorResource, -3},
        {"VeskStatusErrorParameter", VeskStatusErrorParameter, -4},
        {"VeskStatusErrorNoMemory", VeskStatusErrorNoMemory, -5},
        {"VeskStatusErrorISR", VeskStatusErrorISR, -6},
        {"VeskStatusReserved", VeskStatusReserved, 0x7FFFFFFF},
        {"VeskWaitForever", VeskWaitForever, 0xFFFFFFFF},
        {"VeskFlagWaitAny", VeskFlagWaitAny, 0},
        {"VeskFlagWaitAll", VeskFlagWaitAll, 1},
        {"VeskFlagNoClear", VeskFlagNoClear, 2},
        {"VeskFlagError", VeskFlagError, 0x80000000},
        {"VeskFlagErrorUnknown", VeskFlagErrorUnknown, 0xFFFFFFFF},
        {"VeskFlagErrorTimeout", VeskFlagErrorTimeout, 0xFFFFFFFE},
        {"VeskFlagErrorResource", VeskFlagErrorResource, 0xFFFFFFFD},
        {"VeskFlagErrorParameter", VeskFlagErrorParameter, 0xFFFFFFFC},
        {"VeskFlagErrorISR", VeskFlagErrorISR, 0xFFFFFFFA},
        {"VeskSignalExit", VeskSignalExit, 0},
        {"VeskSignalAboutToExit", VeskSignalAboutToExit, 1},
        {"VeskSignalCustom", VeskSignalCustom, 100},
    };
    for (const Case& c : cases) EXPECT_EQ(c.value, c.expected) << c.name;
    static_assert(sizeof(VeskStatus) == 4 && static_cast<VeskStatus>(-1) < 0,
                  "VeskStatus is signed 32-bit");
    static_assert(sizeof(VeskWait) == 4 && sizeof(VeskFlag) == 4 && sizeof(VeskSignal) == 4);
    // Every flag error carries the error bit, so no error reads as a set of flags.
    for (uint32_t e : {VeskFlagErrorUnknown, VeskFlagErrorTimeout, VeskFlagErrorResource,
                       VeskFlagErrorParameter, VeskFlagErrorISR}) {
        EXPECT_NE(e & VeskFlagError, 0u);
    }
}

}  // namespace
