// A hardware model as the simulator sees it: one descriptor per model gathers its extension
// points, and the simulator wires them at start.
//
//   name         what the model is called (unique; the order and the listings use it)
//   kind         a peripheral of the MCU (platform/mcu) or a chip on the board (platform/board)
//   after        the models of its kind that must come before it, by name: their power-on and
//                attach run first (the clock tree after the timer whose rate it sets)
//   options      its options of the simulator's command line (sim_options.h)
//   verbs        its control-channel verbs (sim_control.h)
//   state_files  its files in the state directory with their lifetimes (sim_state.h)
//   attach       after the options are parsed and the state directory is laid out, before the
//                firmware starts: opens its state files, applies its options
//   flush        writes what it keeps in files now (before a reset or a power removal)
//   power_on     back to the power-on state of its registers (tests use it between runs)
//
// Its trace events (sim_trace.h), board events (sim_events.h) and interrupt lines (irq_ctrl.h)
// need no registration. Every member but `name` may be left out.
//
// A model describes and registers itself in its own file, with designated initialisers:
//
//     SIM_MODEL(rcc_model) = {
//         .name = "rcc",
//         .after = {"timer"},
//         .verbs = kVerbs,
//         .power_on = mcu_host_rcc_power_on,
//     };
//
// Every model linked into an executable is registered as the process starts: the model libraries
// are linked whole into every executable that runs the firmware (vesk_host_runtime), so none is
// left out for want of a reference. The order of the models is the registry's: MCU peripherals
// before board chips (the chips sit behind the MCU's buses and pins), each after the models it
// names, otherwise by name.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <array>
#include <span>
#include <string>

#include "sim_control.h"
#include "sim_options.h"
#include "sim_state.h"

typedef enum : uint8_t {
    SimModelKindMcu = 0,    // a peripheral of the MCU
    SimModelKindBoard = 1,  // a chip on the board, behind the MCU's buses and pins
} SimModelKind;

constexpr size_t kSimModelMaxAfter = 4;
constexpr size_t kSimModelMax = 64;  // models in one executable

struct SimModel {
    const char* name = nullptr;
    SimModelKind kind = SimModelKindMcu;
    std::array<const char*, kSimModelMaxAfter> after = {};
    std::span<const SimOption> options = {};
    std::span<const SimControlVerb> verbs = {};
    std::span<const SimStateFile> state_files = {};
    bool (*attach)(std::string* error) = nullptr;
    void (*flush)(void) = nullptr;
    void (*power_on)(void) = nullptr;
};

// Enrols a model in the registry (what SIM_MODEL's registration does; at most kSimModelMax).
void sim_models_enrol(const SimModel* model);

struct SimModelRegistration {
    explicit SimModelRegistration(const SimModel* model) { sim_models_enrol(model); }
};

// Defines the descriptor `model` (a constant, initialised at compile time) and enrols it in the
// registry when the process starts.
#define SIM_MODEL(model)                                                      \
    extern const SimModel model;                                              \
    [[maybe_unused]] const SimModelRegistration model##_registration{&model}; \
    constinit const SimModel model

// Every registered model, in the registry's order (above); empty when the descriptors break its
// rules. The order is worked out once, at the first call after the process started, without
// allocating.
std::span<const SimModel* const> sim_models(void);
// The registry's rules: names present and unique, every name in `after` a model of the same kind,
// no model after itself through others. False with the first broken rule.
bool sim_models_check(std::string* error);
// The registry's order of `models` into `out` (`count` of them); false with the first broken
// rule, or when `out` has too little room.
bool sim_models_order(std::span<const SimModel* const> models, std::span<const SimModel*> out,
                      size_t* count, std::string* error);

// Checks the registry, then registers every model's options, verbs and state files. Before the
// command line is parsed.
bool sim_models_register(std::string* error);
// Reads the board's configuration (sim_board_config.h), then attaches every model in order; false
// with the reason when a model cannot attach or the configuration sets a key that no model read.
bool sim_models_attach(std::string* error);
void sim_models_flush(void);
// Every model of `kind` back to its power-on state, in order.
void sim_models_power_on(SimModelKind kind);
