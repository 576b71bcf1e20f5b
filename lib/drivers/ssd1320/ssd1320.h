// Driver of the back display: a 160×80 OLED with 16 grey levels behind an SSD1320 controller, on
// SPI bus 1 (vesk_hal_spi_bus_handle_back_display), with its data/command pin (low: command) and
// the panel supply's enable pin.
//
// A frame is 6400 bytes: 80 rows from the top, 80 bytes each, a byte holding two pixels (the left
// one in its low nibble). The controller's RAM is 80 bytes × 160 rows; the panel shows its rows
// 0-79. Every call takes the bus for its whole exchange (and sets the data/command pin only while
// it holds it), so calls from several threads never mix.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk_hal_spi.h>

// The controller's commands (one byte each; arguments follow as further command bytes).
typedef enum : uint8_t {
    Cmd1320_MemoryMode = 0x20,
    Cmd1320_ColumnAddress = 0x21,
    Cmd1320_PageAddress = 0x22,
    Cmd1320_PortraitMode = 0x25,
    Cmd1320_ContrastControl = 0x81,
    Cmd1320_SegmentRemap0 = 0xA0,
    Cmd1320_SegmentRemap1 = 0xA1,
    Cmd1320_DisplayStartLine = 0xA2,
    Cmd1320_DisplayModeNormal = 0xA4,
    Cmd1320_DisplayModeAllOn = 0xA5,
    Cmd1320_DisplayModeAllOff = 0xA6,
    Cmd1320_DisplayModeInvert = 0xA7,
    Cmd1320_MultiplexRatio = 0xA8,
    Cmd1320_IREFSelect = 0xAD,
    Cmd1320_DisplayOff = 0xAE,
    Cmd1320_DisplayOn = 0xAF,
    Cmd1320_PrechargeVoltage = 0xBC,
    Cmd1320_GrayScaleTable = 0xBE,
    Cmd1320_GrayScaleTableLinear = 0xBF,
    Cmd1320_ComOutputScanDirNormal = 0xC0,
    Cmd1320_ComOutputScanDirRemap = 0xC8,
    Cmd1320_DisplayOffset = 0xD3,
    Cmd1320_DisplayClockDiv = 0xD5,
    Cmd1320_DisplayEnhancement = 0xD8,
    Cmd1320_PhaseLength = 0xD9,
    Cmd1320_SegPinsHardwareConfig = 0xDA,
} Cmd1320;

constexpr size_t kSsd1320FrameSize = 6400;

// Supply off (its enable pin a push-pull output, low), the data/command pin a push-pull output
// with pull-up, high; 1 ms; the init table; the whole RAM cleared; supply on; 5 ms; display on;
// 10 ms.
void ssd1320_init(void);

// Sends an init table: entries of a length byte n (0-15) followed by n + 1 command bytes (each
// entry one command exchange), or 254 followed by a delay in ms, up to the end mark 255. A length
// above 15, an entry running past `size` or a table without its end mark crashes.
void ssd1320_send_init_table(VeskHalSpiBusHandle* handle, const uint8_t* table, size_t size);

// The step of an init table at `*at` (a command exchange of `count` bytes, a delay, or the end
// mark), with `*at` moved past it; a malformed entry crashes as above.
typedef enum : uint8_t {
    Ssd1320TableStepCommand = 0,
    Ssd1320TableStepDelay = 1,
    Ssd1320TableStepEnd = 2,
} Ssd1320TableStepType;
typedef struct {
    Ssd1320TableStepType type;
    const uint8_t* bytes;  // Command: the command bytes
    size_t count;
    uint8_t delay_ms;  // Delay
} Ssd1320TableStep;
Ssd1320TableStep ssd1320_table_next(const uint8_t* table, size_t size, size_t* at);

// Command bytes in one exchange: the bus taken, data/command low, the bytes, the bus released.
void ssd1320_send_command(VeskHalSpiBusHandle* handle, const uint8_t* bytes, size_t len);

// Zeros into the whole RAM window (columns 0-79, rows 0-159), in pieces of 32 bytes, in one
// exchange.
void ssd1320_clear(void);
// A frame of kSsd1320FrameSize bytes from RAM row 0, in one exchange.
void ssd1320_draw(const uint8_t* buffer);
// Display off (sleep) or on.
void ssd1320_sleep_mode(bool sleep);
void ssd1320_set_contrast(uint8_t value);
