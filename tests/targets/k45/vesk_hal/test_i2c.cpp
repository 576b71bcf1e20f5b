// I2C bus 1 on the I2C bus model: a target at the charger's address records what reaches it, the
// trace shows how the controller was programmed. Chunks of 255 bytes with reload, the register
// helpers' byte sequences, a transaction after a refused one in the same holding, a stuck bus and
// a stretching target bounded by the time-out, the pins after release, and the misuse crashes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

#include <gpio_model.h>
#include <i2c_model.h>
#include <sim_time.h>
#include <vesk_hal_i2c.h>

#include "board_test_support.h"
#include "hal_test_support.h"

using board_test::on_host_thread;
using board_test::TraceFile;
using ::testing::ElementsAre;

namespace {

constexpr uint8_t kTarget = 0x6B;  // 7-bit
constexpr uint8_t kAddress = kTarget << 1;
constexpr uint32_t kTimeoutMs = 20;
VeskHalI2cBusHandle* const kHandle = &vesk_hal_i2c_handle_1;

// What reaches the target, as text ("S W" a start for a write, "W 10" a byte written, "R" a byte
// read, "P" the stop), in a fixed buffer: the callbacks run in firmware context, and nothing may
// live in the firmware's heap beyond a run.
struct Recorder {
    char text[8192];
    size_t size = 0;
    uint8_t next_read = 0x40;
    void add(const char* item) {
        size += snprintf(text + size, sizeof text - size, size ? ", %s" : "%s", item);
    }
    void clear() {
        size = 0;
        text[0] = '\0';
        next_read = 0x40;
    }
    std::string take() {
        std::string out(text, size);
        clear();
        return out;
    }
};
Recorder g_target;
uint8_t g_written[512];
size_t g_written_count = 0;

bool on_start(void*, bool read) {
    g_target.add(read ? "S R" : "S W");
    return true;
}
bool on_write(void*, uint8_t byte) {
    char item[8];
    snprintf(item, sizeof item, "W %02X", byte);
    g_target.add(item);
    if (g_written_count < sizeof g_written) g_written[g_written_count++] = byte;
    return true;
}
uint8_t on_read(void*) {
    g_target.add("R");
    return g_target.next_read++;
}
void on_stop(void*) {
    g_target.add("P");
}
const I2cModelTargetOps kOps = {on_start, on_write, on_read, on_stop};

class I2cBus : public ::testing::Test {
  protected:
    void SetUp() override {
        g_target.clear();
        g_written_count = 0;
        ASSERT_TRUE(i2c_model_attach(McuI2c1, kTarget, "recorder", &kOps, nullptr));
    }
    void TearDown() override { i2c_model_detach(McuI2c1, kTarget); }
};

using I2cBusDeathTest = I2cBus;

std::string field(const std::string& line, const std::string& key) {
    const size_t at = line.find("\"" + key + "\":");
    if (at == std::string::npos) return "";
    const size_t start = at + key.size() + 3;
    return line.substr(start, line.find_first_of(",}", start) - start);
}

// The controller's programmings in the trace: "<nbytes> start reload autoend" flags as 0/1.
std::vector<std::string> programmings(const TraceFile& trace) {
    std::vector<std::string> out;
    for (const std::string& line : trace.lines()) {
        if (line.find("\"model\":\"i2c\"") == std::string::npos ||
            line.find("\"event\":\"transfer\"") == std::string::npos)
            continue;
        auto bit = [&](const char* key) { return field(line, key) == "true" ? "1" : "0"; };
        out.push_back(field(line, "nbytes") + " start " + bit("start") + " reload " +
                      bit("reload") + " autoend " + bit("autoend"));
    }
    return out;
}

}  // namespace

// A 300-byte write goes out as 255 bytes with reload, then 45 with an automatic stop, in order.
TEST_F(I2cBus, LongWriteIsSentInChunksOf255) {
    TraceFile trace;
    trace.start();
    static uint8_t data[300];
    for (size_t i = 0; i < sizeof data; ++i) data[i] = static_cast<uint8_t>(i * 7);
    static bool ok;
    vesk_test::run_on_hal([] {
        vesk_hal_i2c_acquire(kHandle);
        ok = vesk_hal_i2c_tx(kHandle, kAddress, data, sizeof data, 100);
        vesk_hal_i2c_release(kHandle);
    });
    sim_trace_close();
    EXPECT_TRUE(ok);
    EXPECT_THAT(programmings(trace),
                ElementsAre("255 start 1 reload 1 autoend 0", "45 start 0 reload 0 autoend 1"));
    ASSERT_EQ(g_written_count, sizeof data);
    EXPECT_EQ(memcmp(g_written, data, sizeof data), 0);
}

// Each helper's exchange as the target sees it, and what the reads return.
TEST_F(I2cBus, HelpersByteSequences) {
    struct Row {
        const char* name;
        bool (*call)(uint8_t* out);
        const char* expected;
        std::vector<uint8_t> read;
    };
    static const Row rows[] = {
        {"write_reg_8",
         [](uint8_t*) { return vesk_hal_i2c_write_reg_8(kHandle, kAddress, 0x10, 0xAB, 10); },
         "S W, W 10, W AB, P",
         {}},
        {"write_reg_16",
         [](uint8_t*) { return vesk_hal_i2c_write_reg_16(kHandle, kAddress, 0x01, 0x1234, 10); },
         "S W, W 01, W 12, W 34, P",
         {}},
        {"read_reg_8",
         [](uint8_t* out) { return vesk_hal_i2c_read_reg_8(kHandle, kAddress, 0x48, out, 10); },
         "S W, W 48, P, S R, R, P",
         {0x40}},
        {"read_mem",
         [](uint8_t* out) { return vesk_hal_i2c_read_mem(kHandle, kAddress, 0x3B, out, 4, 10); },
         "S W, W 3B, P, S R, R, R, R, R, P",
         {0x40, 0x41, 0x42, 0x43}},
        {"tx",
         [](uint8_t*) {
             const uint8_t bytes[] = {0x09, 0x40};
             return vesk_hal_i2c_tx(kHandle, kAddress, bytes, sizeof bytes, 10);
         },
         "S W, W 09, W 40, P",
         {}},
        {"register read with a repeated start",
         [](uint8_t* out) {
             const uint8_t reg = 0x1B;
             return vesk_hal_i2c_tx_ext(kHandle, kAddress, false, &reg, 1, VeskHalI2cBeginStart,
                                        VeskHalI2cEndAwaitRestart, 10) &&
                    vesk_hal_i2c_rx_ext(kHandle, kAddress, false, out, 2, VeskHalI2cBeginRestart,
                                        VeskHalI2cEndStop, 10);
         },
         "S W, W 1B, S R, R, R, P",
         {0x40, 0x41}},
        {"a write paused and resumed",
         [](uint8_t*) {
             const uint8_t head[] = {0x20, 0x01};
             const uint8_t tail[] = {0x02};
             return vesk_hal_i2c_tx_ext(kHandle, kAddress, false, head, 2, VeskHalI2cBeginStart,
                                        VeskHalI2cEndPause, 10) &&
                    vesk_hal_i2c_tx_ext(kHandle, kAddress, false, tail, 1, VeskHalI2cBeginResume,
                                        VeskHalI2cEndStop, 10);
         },
         "S W, W 20, W 01, W 02, P",
         {}},
    };
    static std::string seen[std::size(rows)];
    static bool ok[std::size(rows)];
    static uint8_t read[std::size(rows)][8];
    for (size_t i = 0; i < std::size(rows); ++i) {
        g_target.clear();
        memset(read[i], 0, sizeof read[i]);
        static size_t row;
        row = i;
        vesk_test::run_on_hal([] {
            vesk_hal_i2c_acquire(kHandle);
            ok[row] = rows[row].call(read[row]);
            vesk_hal_i2c_release(kHandle);
        });
        seen[i] = g_target.take();
    }
    for (size_t i = 0; i < std::size(rows); ++i) {
        EXPECT_TRUE(ok[i]) << rows[i].name;
        EXPECT_EQ(seen[i], rows[i].expected) << rows[i].name;
        EXPECT_EQ(std::vector<uint8_t>(read[i], read[i] + rows[i].read.size()), rows[i].read)
            << rows[i].name;
    }
}

// A target that refuses its address or a data byte fails that transaction; the next one, at once
// and in the same holding, goes through with exactly its own bytes (no stale stop flag aborts it,
// no byte left in the transmit register goes out first).
TEST_F(I2cBus, RefusedTransactionLeavesTheBusClean) {
    for (I2cModelNackPoint point : {I2cModelNackAddress, I2cModelNackData}) {
        g_target.clear();
        static I2cModelNackPoint nack;
        nack = point;
        static bool first, second, third;
        vesk_test::run_on_hal([] {
            vesk_hal_i2c_acquire(kHandle);
            on_host_thread([] { i2c_model_inject_nack(McuI2c1, kTarget, nack, 1); });
            first = vesk_hal_i2c_write_reg_8(kHandle, kAddress, 0x10, 0x11, kTimeoutMs);
            second = vesk_hal_i2c_write_reg_8(kHandle, kAddress, 0x20, 0x22, kTimeoutMs);
            uint8_t value = 0;
            third = vesk_hal_i2c_read_reg_8(kHandle, kAddress, 0x30, &value, kTimeoutMs);
            vesk_hal_i2c_release(kHandle);
        });
        const std::string seen = g_target.take();
        EXPECT_FALSE(first) << point;
        EXPECT_TRUE(second) << point;
        EXPECT_TRUE(third) << point;
        // What the second and third transactions put on the bus.
        const std::string expected_tail = "S W, W 20, W 22, P, S W, W 30, P, S R, R, P";
        EXPECT_EQ(seen.substr(seen.size() - expected_tail.size()), expected_tail)
            << point << ": " << seen;
    }
}

// A 10-bit address is programmed as one (and a read after a restart asks for the header only);
// no chip on this bus answers one.
TEST_F(I2cBus, TenBitAddressProgramming) {
    TraceFile trace;
    trace.start();
    static bool wrote, read;
    vesk_test::run_on_hal([] {
        vesk_hal_i2c_acquire(kHandle);
        const uint8_t b = 0x01;
        wrote = vesk_hal_i2c_tx_ext(kHandle, 0x123, true, &b, 1, VeskHalI2cBeginStart,
                                    VeskHalI2cEndStop, kTimeoutMs);
        uint8_t v = 0;
        read = vesk_hal_i2c_rx_ext(kHandle, 0x123, true, &v, 1, VeskHalI2cBeginRestart,
                                   VeskHalI2cEndStop, kTimeoutMs);
        vesk_hal_i2c_release(kHandle);
    });
    sim_trace_close();
    EXPECT_FALSE(wrote);
    EXPECT_FALSE(read);
    std::vector<std::string> seen;
    for (const std::string& line : trace.lines()) {
        if (line.find("\"event\":\"transfer\"") == std::string::npos) continue;
        seen.push_back(field(line, "address") + " add10 " + field(line, "add10") + " head10r " +
                       field(line, "head10r") + " read " + field(line, "read"));
    }
    EXPECT_THAT(seen, ElementsAre("\"0x00000123\" add10 true head10r false read false",
                                  "\"0x00000123\" add10 true head10r true read true"));
}

// An absent address is never acknowledged (no chip on the board answers at 0x28).
TEST_F(I2cBus, AbsentAddressFails) {
    static bool ok = true;
    vesk_test::run_on_hal([] {
        vesk_hal_i2c_acquire(kHandle);
        ok = vesk_hal_i2c_write_reg_8(kHandle, 0x28 << 1, 0x80, 0x03, kTimeoutMs);
        vesk_hal_i2c_release(kHandle);
    });
    EXPECT_FALSE(ok);
    EXPECT_EQ(g_target.take(), "");
}

// A bus held low by a target, and a target stretching the clock beyond the time-out: the call
// fails once its time-out has passed, not much later; a good transaction follows once the line
// is let go.
TEST_F(I2cBus, StuckOrStretchedBusFailsWithinTheTimeOut) {
    struct Row {
        const char* name;
        void (*inject)();
        void (*end)();
    };
    static const Row rows[] = {
        {"stuck", [] { i2c_model_set_stuck(McuI2c1, true); },
         [] { i2c_model_set_stuck(McuI2c1, false); }},
        {"stretched", [] { i2c_model_inject_stretch(McuI2c1, kTarget, 50000000u, 1); },
         [] { i2c_model_clear_injections(McuI2c1); }},
    };
    for (const Row& r : rows) {
        static const Row* row;
        row = &r;
        static bool failed_ok, later_ok;
        static uint64_t elapsed_ns;
        vesk_test::run_on_hal([] {
            vesk_hal_i2c_acquire(kHandle);
            on_host_thread(row->inject);
            const uint64_t start = sim_time_ns();
            failed_ok = vesk_hal_i2c_write_reg_8(kHandle, kAddress, 0x10, 0x11, kTimeoutMs);
            elapsed_ns = sim_time_ns() - start;
            on_host_thread(row->end);
            // The stretching target lets go of the clock once its time is up.
            later_ok = vesk_hal_i2c_write_reg_8(kHandle, kAddress, 0x12, 0x13, 200);
            vesk_hal_i2c_release(kHandle);
        });
        EXPECT_FALSE(failed_ok) << r.name;
        EXPECT_GE(elapsed_ns, kTimeoutMs * 1000000ull) << r.name;
        EXPECT_LT(elapsed_ns, 150 * 1000000ull) << r.name;
        EXPECT_TRUE(later_ok) << r.name;
    }
}

// Released, the lines are analog and the controller's clock is off; held, they are the
// controller's open-drain lines.
TEST_F(I2cBus, PinsFollowTheHolding) {
    static GpioModelPinState held[2], released[2];
    static bool enabled_held, enabled_released;
    vesk_test::run_on_hal([] {
        vesk_hal_i2c_acquire(kHandle);
        held[0] = gpio_model_pin_state(gpio_model_pin('B', 8));
        held[1] = gpio_model_pin_state(gpio_model_pin('B', 9));
        enabled_held = mcu_i2c_is_enabled(McuI2c1);
        vesk_hal_i2c_release(kHandle);
        released[0] = gpio_model_pin_state(gpio_model_pin('B', 8));
        released[1] = gpio_model_pin_state(gpio_model_pin('B', 9));
        enabled_released = mcu_i2c_is_enabled(McuI2c1);
    });
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(held[i].mode, McuGpioModeAlternate);
        EXPECT_EQ(held[i].alternate, 4);
        EXPECT_TRUE(held[i].open_drain);
        EXPECT_TRUE(held[i].level);  // the board's pull-ups
        EXPECT_EQ(released[i].mode, McuGpioModeAnalog);
        EXPECT_TRUE(released[i].output);  // driven high before going analog
    }
    EXPECT_TRUE(enabled_held);
    EXPECT_FALSE(enabled_released);
    EXPECT_EQ(mcu_i2c_get_timing(McuI2c1), 0u);  // the controller is held in reset
}

// Misuse crashes.
TEST_F(I2cBusDeathTest, MisuseCrashes) {
    struct Row {
        const char* name;
        void (*call)();
    };
    static const Row rows[] = {
        {"acquire twice",
         [] {
             vesk_hal_i2c_acquire(kHandle);
             vesk_hal_i2c_acquire(kHandle);
         }},
        {"release without holding", [] { vesk_hal_i2c_release(kHandle); }},
        {"transfer without holding",
         [] {
             uint8_t v = 0;
             vesk_hal_i2c_read_reg_8(kHandle, kAddress, 0, &v, 10);
         }},
        {"zero time-out",
         [] {
             const uint8_t b = 0;
             vesk_hal_i2c_acquire(kHandle);
             vesk_hal_i2c_tx(kHandle, kAddress, &b, 1, 0);
         }},
        {"null data",
         [] {
             vesk_hal_i2c_acquire(kHandle);
             vesk_hal_i2c_tx(kHandle, kAddress, nullptr, 1, 10);
         }},
        {"null handle", [] { vesk_hal_i2c_acquire(nullptr); }},
    };
    for (const Row& r : rows) {
        static void (*call)();
        call = r.call;
        EXPECT_EXIT(
            {
                vesk_test::FirmwareConfig config = vesk_test::virtual_time();
                config.log_to_stderr = true;
                vesk_test::run_on_hal([] { call(); }, config);
            },
            ::testing::ExitedWithCode(vesk_test::kCrashExitCode), "vesk_check failed")
            << r.name;
    }
}
