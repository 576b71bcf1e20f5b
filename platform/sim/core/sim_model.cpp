#include "sim_model.h"

#include "sim_board_config.h"

namespace {

constexpr size_t kMaxModels = 64;
const SimModel* g_models[kMaxModels];
size_t g_count = 0;

}  // namespace

void sim_models_add(const SimModel* model) {
    if (g_count == kMaxModels) return;
    g_models[g_count++] = model;
    if (model->option_count) sim_options_register(model->options, model->option_count);
    if (model->verb_count) sim_control_register(model->verbs, model->verb_count);
    if (model->state_file_count) sim_state_register(model->state_files, model->state_file_count);
}

bool sim_models_attach(std::string* error) {
    if (!sim_board_config_load(sim_state_path(kSimBoardConfigFile), error)) return false;
    for (size_t i = 0; i < g_count; ++i) {
        if (g_models[i]->attach && !g_models[i]->attach(error)) return false;
    }
    const std::vector<std::string> unread = sim_board_config_unread();
    if (!unread.empty()) {
        *error = std::string(kSimBoardConfigFile) + ": unknown key '" + unread.front() + "'";
        return false;
    }
    return true;
}

// Flushing runs on the reset and power paths, where nothing may allocate: a fixed table.
void sim_models_flush(void) {
    for (size_t i = 0; i < g_count; ++i) {
        if (g_models[i]->flush) g_models[i]->flush();
    }
}

void sim_models_power_on(void) {
    for (size_t i = 0; i < g_count; ++i) {
        if (g_models[i]->power_on) g_models[i]->power_on();
    }
}
