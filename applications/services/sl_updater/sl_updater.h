// The co-processor's flasher: it resets the co-processor into its ROM bootloader on USART2,
// walks the bootloader's text menu (wake-up, baud rate, image type, image slot), uploads the
// image with the Kermit sender and waits for the bootloader's verdict; a probe only wakes the
// bootloader and reads its version line. The dialogue runs on an event loop in the caller's
// thread for the duration of the run; the link to the co-processor is silent meanwhile (its
// error handling off), and the co-processor is reset normally afterwards in every case.
//
// The bootloader may be silent for at most 3 s during the dialogue and the upload (the idle
// watchdog), and for 3 s plus the install time-out while installing.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

typedef struct SlUpdater SlUpdater;

typedef enum : uint8_t {
    Si917BootloaderModeDefault = 0,  // install
    Si917BootloaderModeProbe = 1,
} Si917BootloaderMode;

typedef enum : uint8_t {
    Si917BootloaderStateInit = 0,
    Si917BootloaderStateBoot = 1,
    Si917BootloaderStateChangeBaudRate = 2,
    Si917BootloaderStateChangeBaudRateNewLeader = 3,
    Si917BootloaderStateChangeBaudRateSuccess = 4,
    Si917BootloaderStateSetImageType = 5,
    Si917BootloaderStateSetImageSlot = 6,
    Si917BootloaderStateKermitInit = 7,
    Si917BootloaderStateKermitSend = 8,
    Si917BootloaderStateWaitInstall = 9,
    Si917BootloaderStateInstallSuccess = 10,
    Si917BootloaderStateInstallFail = 11,
} Si917BootloaderState;

typedef enum : uint8_t {
    SL_UPDATER_PROGRESS_PHASE_UPLOADING = 0,
    SL_UPDATER_PROGRESS_PHASE_AWAITING_INSTALL = 1,
} SlUpdaterProgressPhase;

typedef void (*SlUpdaterProgressCallback)(SlUpdaterProgressPhase phase, uint8_t percent,
                                          void* context);

// A row of the baud table, by throttle: the choice sent to the bootloader and the rate.
typedef struct {
    char choice;
    uint32_t rate;
} SlUpdaterBaudeRate;
constexpr size_t kSlUpdaterBaudRates = 6;
extern const SlUpdaterBaudeRate sl_updater_baudrate[kSlUpdaterBaudRates];

SlUpdater* sl_updater_alloc(void);
void sl_updater_free(SlUpdater* updater);
void sl_updater_set_progress_callback(SlUpdater* updater, SlUpdaterProgressCallback callback,
                                      void* context);
// Flashes the image at `firmware_path` (a network-processor image with `is_stack_image`, else
// an MCU image) at the throttle's rate (0: the fastest; above 5 the slowest; above 6 a broken
// invariant); true when the bootloader reported success.
bool sl_updater_run(SlUpdater* updater, const char* firmware_path, bool is_stack_image,
                    uint8_t install_timeout_seconds, uint8_t baud_throttle);
// Wakes the bootloader and reads its version line into `version`; true when it came.
bool sl_update_probe(SlUpdater* updater, uint8_t baud_throttle, VeskString* version);
