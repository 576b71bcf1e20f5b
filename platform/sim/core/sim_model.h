// A hardware model as the simulator sees it: one descriptor per model gathers its extension
// points, and the simulator wires them at start.
//
//   options      its options of the simulator's command line (sim_options.h)
//   verbs        its control-channel verbs (sim_control.h)
//   state_files  its files in the state directory with their lifetimes (sim_state.h)
//   attach       after the options are parsed and the state directory is laid out, before the
//                firmware starts: opens its state files, applies its options
//   flush        writes what it keeps in files now (before a reset or a power removal)
//   power_on     back to the power-on state of its registers (tests use it between runs)
//
// Its trace events (sim_trace.h), board events (sim_events.h) and interrupt lines (irq_ctrl.h)
// need no registration. Every member but `name` may be empty.
//
// A model defines its descriptor next to its code and adds it to its list: MCU peripherals to
// mcu_host_add_models (platform/mcu/host/mcu_models.cpp), board chips to the board's list.
#pragma once

#include <stddef.h>

#include <string>

#include "sim_control.h"
#include "sim_options.h"
#include "sim_state.h"

struct SimModel {
    const char* name;
    const SimOption* options;
    size_t option_count;
    const SimControlVerb* verbs;
    size_t verb_count;
    const SimStateFile* state_files;
    size_t state_file_count;
    bool (*attach)(std::string* error);
    void (*flush)(void);
    void (*power_on)(void);
};

// Registers the model's options, verbs and state files. Before the command line is parsed.
void sim_models_add(const SimModel* model);
// Reads the board's configuration (sim_board_config.h), then attaches every added model, in the
// order added; false with the reason when a model cannot attach or the configuration sets a key
// that no model read.
bool sim_models_attach(std::string* error);
void sim_models_flush(void);
void sim_models_power_on(void);
