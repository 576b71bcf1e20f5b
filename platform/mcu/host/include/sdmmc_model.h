// The SDMMC1 controller model as the card models, the simulator and the tests see it.
//
// A card sits on the controller's bus as a table of functions: the controller hands it each
// command and takes its response, and moves the data path's bytes from or to it. The controller
// computes the card clock from its kernel clock (PLL1 P, 160 MHz) and its divider, and a transfer
// takes the time its bytes need on the bus at that clock and width.
#pragma once

#include <stdint.h>

#include "sim_model.h"

extern const SimModel sdmmc_model;

// What a card answers to a command: nothing (the controller times out), or a response with its
// 32 bits (short) or 128 bits (long: bits 127:96 in words[0]); `crc_error` when the response is
// corrupted on the bus.
struct SdmmcModelResponse {
    bool present;
    bool crc_error;
    uint32_t words[4];
};

// How a data transfer goes on the card's side: done, the card sends or takes nothing (the
// controller's data time-out runs), or the data arrives with a CRC error.
typedef enum : uint8_t {
    SdmmcModelDataOk = 0,
    SdmmcModelDataStall = 1,
    SdmmcModelDataCrcError = 2,
} SdmmcModelData;

struct SdmmcModelCard {
    // A command on the bus; called with the controller's state locked, returns at once.
    void (*command)(void* context, uint8_t index, uint32_t argument, SdmmcModelResponse* out);
    // The data of the command in progress, `size` bytes (whole blocks, or the register's length).
    SdmmcModelData (*read)(void* context, uint8_t* data, uint32_t size);
    SdmmcModelData (*write)(void* context, const uint8_t* data, uint32_t size);
    void* context;
};

// Puts `card` on the bus (null: the slot is empty and every command times out).
void sdmmc_model_set_card(const SdmmcModelCard* card);

// What the controller did, for tests: the commands it sent since power-on (index, argument; the
// count of all of them, and command n of that count while it is among the last
// kSdmmcModelCommandLog), whether a data transfer is still running (data path active or internal
// DMA on), the card clock.
struct SdmmcModelCommand {
    uint8_t index;
    uint32_t argument;
};
constexpr uint32_t kSdmmcModelCommandLog = 65536;
uint32_t sdmmc_model_command_count(void);
SdmmcModelCommand sdmmc_model_command(uint32_t n);
void sdmmc_model_clear_commands(void);
bool sdmmc_model_data_path_running(void);
uint32_t sdmmc_model_card_clock_hz(void);
