// The I2C transaction's chunks on the device's instruction set: how many bytes each chunk takes
// and the control word that starts it (address, 10-bit flag, direction, count, start condition,
// reload or end), for transfers below, at and past one chunk's 255 bytes.
#include <mcu/i2c.h>
#include <vesk_hal_i2c.h>

#include "logic_test.h"

namespace {

constexpr uint32_t count(uint32_t bytes) {
    return bytes << kMcuI2cCr2NbytesShift;
}

}  // namespace

LOGIC_CASE(I2cChunks, TransactionsCutInto255ByteChunks) {
    const struct {
        const char* label;
        uint16_t address;
        bool ten_bit, read;
        VeskHalI2cBegin begin;
        VeskHalI2cEnd end;
        size_t size, done;
        size_t length;
        uint32_t control;
    } rows[] = {
        // A 300-byte write: 255 bytes with reload after the start, then 45 with the stop.
        {"write 300, first", 0xD6, false, false, VeskHalI2cBeginStart, VeskHalI2cEndStop, 300, 0,
         255, 0xD6 | count(255) | kMcuI2cCr2Reload | kMcuI2cCr2Start},
        {"write 300, second", 0xD6, false, false, VeskHalI2cBeginStart, VeskHalI2cEndStop, 300, 255,
         45, 0xD6 | count(45) | kMcuI2cCr2Autoend},
        // Exactly one chunk, and exactly two.
        {"read 255", 0xD7, false, true, VeskHalI2cBeginStart, VeskHalI2cEndStop, 255, 0, 255,
         0xD7 | kMcuI2cCr2RdWrn | count(255) | kMcuI2cCr2Autoend | kMcuI2cCr2Start},
        {"read 510, second", 0xD7, false, true, VeskHalI2cBeginStart, VeskHalI2cEndStop, 510, 255,
         255, 0xD7 | kMcuI2cCr2RdWrn | count(255) | kMcuI2cCr2Autoend},
        // A register write held for a repeated start: a software end.
        {"write 1, await restart", 0x52, false, false, VeskHalI2cBeginStart,
         VeskHalI2cEndAwaitRestart, 1, 0, 1, 0x52 | count(1) | kMcuI2cCr2Start},
        // The repeated start of a 10-bit read: the header-only bit.
        {"10-bit read after restart", 0x2A5, true, true, VeskHalI2cBeginRestart, VeskHalI2cEndStop,
         2, 0, 2,
         0x2A5 | kMcuI2cCr2Add10 | kMcuI2cCr2RdWrn | count(2) | kMcuI2cCr2Autoend |
             kMcuI2cCr2Start | kMcuI2cCr2Head10r},
        // A repeated start of a write, and of a 7-bit read: no header-only bit.
        {"write after restart", 0x52, false, false, VeskHalI2cBeginRestart, VeskHalI2cEndStop, 3, 0,
         3, 0x52 | count(3) | kMcuI2cCr2Autoend | kMcuI2cCr2Start},
        {"7-bit read after restart", 0x53, false, true, VeskHalI2cBeginRestart, VeskHalI2cEndStop,
         3, 0, 3, 0x53 | kMcuI2cCr2RdWrn | count(3) | kMcuI2cCr2Autoend | kMcuI2cCr2Start},
        // Resumed after a pause and paused again: no start, reload at the end.
        {"resume, pause", 0x52, false, false, VeskHalI2cBeginResume, VeskHalI2cEndPause, 4, 0, 4,
         0x52 | count(4) | kMcuI2cCr2Reload},
        // A 10-bit address keeps all its bits.
        {"10-bit write", 0x3FF, true, false, VeskHalI2cBeginStart, VeskHalI2cEndStop, 1, 0, 1,
         0x3FF | kMcuI2cCr2Add10 | count(1) | kMcuI2cCr2Autoend | kMcuI2cCr2Start},
    };
    for (const auto& r : rows) {
        const VeskHalI2cChunk chunk =
            vesk_hal_i2c_plan_chunk(r.address, r.ten_bit, r.read, r.begin, r.end, r.size, r.done);
        LOGIC_EXPECT_EQ(chunk.length, r.length);
        LOGIC_EXPECT_EQ(chunk.control, r.control);
    }
}

// Walking a 1000-byte read through its chunks: 255, 255, 255, 235; the start on the first only,
// the stop on the last only.
LOGIC_CASE(I2cChunks, WalkOfALongRead) {
    size_t done = 0, chunks = 0;
    while (done < 1000) {
        const VeskHalI2cChunk c = vesk_hal_i2c_plan_chunk(0xD7, false, true, VeskHalI2cBeginStart,
                                                          VeskHalI2cEndStop, 1000, done);
        LOGIC_EXPECT_EQ(c.length, chunks < 3 ? 255u : 235u);
        LOGIC_EXPECT_EQ((c.control & kMcuI2cCr2NbytesMask) >> kMcuI2cCr2NbytesShift, c.length);
        LOGIC_EXPECT_EQ((c.control & kMcuI2cCr2Start) != 0, chunks == 0);
        LOGIC_EXPECT_EQ((c.control & kMcuI2cCr2Autoend) != 0, chunks == 3);
        LOGIC_EXPECT_EQ((c.control & kMcuI2cCr2Reload) != 0, chunks < 3);
        done += c.length;
        ++chunks;
    }
    LOGIC_EXPECT_EQ(chunks, 4u);
}

LOGIC_CASE(I2cChunks, MisuseCrashes) {
    LOGIC_EXPECT_CRASH(vesk_hal_i2c_plan_chunk(0xD6, false, false, VeskHalI2cBeginStart,
                                               VeskHalI2cEndStop, 10, 10));
    LOGIC_EXPECT_CRASH(vesk_hal_i2c_plan_chunk(0xD6, false, false, static_cast<VeskHalI2cBegin>(3),
                                               VeskHalI2cEndStop, 10, 0));
    LOGIC_EXPECT_CRASH(vesk_hal_i2c_plan_chunk(0xD6, false, false, VeskHalI2cBeginStart,
                                               static_cast<VeskHalI2cEnd>(3), 10, 0));
}
