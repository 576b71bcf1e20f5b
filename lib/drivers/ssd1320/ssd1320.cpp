/*
 * Drives the back display's SSD1320 over one SPI bus. Commands go with the data/command pin low;
 * pixel data goes after open_window sets the RAM window and raises the pin. Init walks a byte
 * table of length-prefixed commands through ssd1320_table_next and clears the RAM before the panel
 * supply and display come on. Each exchange holds the bus from start to end, and set_command_mode
 * and open_window assume the caller already holds it.
 */
#include "ssd1320.h"

#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/status.h>
#include <vesk_hal_resources.h>

namespace {

// Every call here that takes no handle uses this bus, and ssd1320_init passes it to the table
// sender.
VeskHalSpiBusHandle* const kHandle = &vesk_hal_spi_bus_handle_back_display;

// A length byte may be 0-15, so one entry carries 1-16 command bytes; the grey-scale entry uses
// all 16, the command and 15 levels.
constexpr uint8_t kTableMaxLength = 15;
// Both markers lie above any valid length, so a head byte is never ambiguous.
constexpr uint8_t kTableDelay = 254;
constexpr uint8_t kTableEnd = 255;

// Entries: a length byte n, then n + 1 command bytes.
// clang-format off
constexpr uint8_t kInitTable[] = {
    0, Cmd1320_DisplayOff,
    1, Cmd1320_DisplayClockDiv, 0x22,
    1, Cmd1320_MultiplexRatio, 0x4F,  // 80 rows
    1, Cmd1320_DisplayOffset, 0x78,
    1, Cmd1320_DisplayStartLine, 0x00,
    0, Cmd1320_SegmentRemap1,
    0, Cmd1320_ComOutputScanDirNormal,
    1, Cmd1320_SegPinsHardwareConfig, 0x32,
    1, Cmd1320_ContrastControl, 0x27,
    1, Cmd1320_PrechargeVoltage, 0x10,
    1, Cmd1320_PhaseLength, 0x42,
    1, 0xDB, 0x30,  // common deselect (VCOMH) level
    1, Cmd1320_IREFSelect, 0x10,
    3, Cmd1320_DisplayEnhancement, 0xD5, 0xF0, 0x21,
    15, Cmd1320_GrayScaleTable, 0x00, 0x02, 0x04, 0x06, 0x09, 0x0D, 0x11, 0x15, 0x19, 0x1E, 0x24,
        0x2A, 0x31, 0x38, 0x3F,
    1, Cmd1320_MemoryMode, 0x00,  // horizontal addressing
    0, Cmd1320_DisplayModeNormal,
    0, Cmd1320_DisplayModeAllOff,
    kTableEnd,
};
// clang-format on
static_assert(sizeof kInitTable == 66);

// Bytes per RAM row and RAM rows: 80 bytes hold 160 pixels at two per byte, and 80 × 160 = 12800
// bytes, twice a frame.
constexpr uint8_t kRamColumns = 80;
constexpr uint8_t kRamRows = 160;
constexpr uint8_t kWindow[] = {
    Cmd1320_ColumnAddress, 0, kRamColumns - 1, Cmd1320_PageAddress, 0, kRamRows - 1,
};
// 12800 / 32 = 400 transfers clear the RAM exactly, from a 32-byte zero buffer rather than a
// 12800-byte one.
constexpr size_t kClearPiece = 32;

void set_command_mode(bool command) {
    // Inverted: command mode drives the pin low, data mode high.
    vesk_hal_gpio_write(&gpio_back_display_dc, !command);
}

// The RAM window, then data mode: the exchange's opening, with the bus held.
void open_window(void) {
    // The window bytes are commands, so the pin goes low first; it then goes high so the caller's
    // next bytes land in RAM.
    set_command_mode(true);
    vesk_hal_spi_bus_tx(kHandle, kWindow, sizeof kWindow, VeskWaitForever);
    set_command_mode(false);
}

}  // namespace

// Leaves the pin low on release; each data exchange sets it again through open_window, so no call
// relies on its earlier level.
void ssd1320_send_command(VeskHalSpiBusHandle* handle, const uint8_t* bytes, size_t len) {
    vesk_hal_spi_acquire(handle);
    set_command_mode(true);
    vesk_hal_spi_bus_tx(handle, bytes, len, VeskWaitForever);
    vesk_hal_spi_release(handle);
}

Ssd1320TableStep ssd1320_table_next(const uint8_t* table, size_t size, size_t* at) {
    vesk_check(table != nullptr && at != nullptr);
    vesk_check(*at < size);
    // For the entry 1, 0x81, 0x27 at *at = 0: head 1, count 2, bytes points at 0x81, and *at ends
    // at 3.
    const uint8_t head = table[(*at)++];
    if (head == kTableEnd) return Ssd1320TableStep{Ssd1320TableStepEnd, nullptr, 0, 0};
    if (head == kTableDelay) {
        vesk_check(*at < size);
        // A delay marker with no byte after it fails this check instead of reading past the table.
        return Ssd1320TableStep{Ssd1320TableStepDelay, nullptr, 0, table[(*at)++]};
    }
    vesk_check(head <= kTableMaxLength);
    const size_t count = head + 1u;
    // The first check left *at < size, so after the head *at ≤ size and size - *at cannot wrap;
    // comparing this way also avoids overflowing *at + count.
    vesk_check(count <= size - *at);
    const Ssd1320TableStep step{Ssd1320TableStepCommand, table + *at, count, 0};
    *at += count;
    return step;
}

void ssd1320_send_init_table(VeskHalSpiBusHandle* handle, const uint8_t* table, size_t size) {
    vesk_check(table != nullptr);
    size_t at = 0;
    // Ends only at the end mark; a table that runs out first fails a check in ssd1320_table_next.
    // Delays run with the bus released.
    for (;;) {
        const Ssd1320TableStep step = ssd1320_table_next(table, size, &at);
        switch (step.type) {
            case Ssd1320TableStepEnd:
                return;
            case Ssd1320TableStepDelay:
                vesk_delay_ms(step.delay_ms);
                break;
            case Ssd1320TableStepCommand:
                ssd1320_send_command(handle, step.bytes, step.count);
                break;
        }
    }
}

void ssd1320_init(void) {
    // The enable is set low before the pin becomes an output, so the panel stays unpowered while
    // the controller is set up.
    vesk_hal_gpio_write(&gpio_back_display_vcc_en, false);
    vesk_hal_gpio_init(&gpio_back_display_vcc_en, GpioModeOutputPushPull, GpioPullNo,
                       GpioSpeedMedium);
    vesk_hal_gpio_write(&gpio_back_display_dc, true);
    vesk_hal_gpio_init(&gpio_back_display_dc, GpioModeOutputPushPull, GpioPullUp, GpioSpeedLow);
    vesk_delay_ms(1);
    ssd1320_send_init_table(kHandle, kInitTable, sizeof kInitTable);
    // Clearing before the supply and the display come on means the panel first shows blank RAM;
    // the table's first command has already turned the display off.
    ssd1320_clear();
    vesk_hal_gpio_write(&gpio_back_display_vcc_en, true);
    vesk_delay_ms(5);
    ssd1320_sleep_mode(false);
    vesk_delay_ms(10);
}

void ssd1320_clear(void) {
    static constexpr uint8_t kZeros[kClearPiece] = {};
    vesk_hal_spi_acquire(kHandle);
    open_window();
    // The pin stays high for all 400 pieces, so every byte goes to RAM.
    for (size_t sent = 0; sent < size_t{kRamColumns} * kRamRows; sent += kClearPiece)
        vesk_hal_spi_bus_tx(kHandle, kZeros, sizeof kZeros, VeskWaitForever);
    vesk_hal_spi_release(kHandle);
}

void ssd1320_draw(const uint8_t* buffer) {
    vesk_check(buffer != nullptr);
    vesk_hal_spi_acquire(kHandle);
    open_window();
    // 6400 bytes at 80 per row fill RAM rows 0-79, the rows the panel shows; rows 80-159 keep what
    // was there.
    vesk_hal_spi_bus_tx(kHandle, buffer, kSsd1320FrameSize, VeskWaitForever);
    vesk_hal_spi_release(kHandle);
}

void ssd1320_sleep_mode(bool sleep) {
    const uint8_t command = sleep ? Cmd1320_DisplayOff : Cmd1320_DisplayOn;
    ssd1320_send_command(kHandle, &command, 1);
}

void ssd1320_set_contrast(uint8_t value) {
    // Command and argument go in one exchange, so no other command can fall between them.
    const uint8_t bytes[] = {Cmd1320_ContrastControl, value};
    ssd1320_send_command(kHandle, bytes, sizeof bytes);
}
