/*
 * Keeps the registry of hardware models. Each SIM_MODEL registration enrols its descriptor into a
 * table that is constant-initialised before main. The first call to sim_models checks that table
 * and sorts it once into a fixed order, keeping the first broken rule if there is one.
 * Registration, attach, flush and power-on then walk that order. sim_models_order is the sorting
 * step on its own and works on any list of models, not just the enrolled ones.
 */
#include "sim_model.h"

#include <string.h>

#include <algorithm>

#include "sim_board_config.h"

namespace {

// Filled by the models' registrations before main; constant-initialised, so it is ready before
// any of them runs.
struct Enrolled {
    const SimModel* models[kSimModelMax + 1];
    size_t count;
};
constinit Enrolled g_enrolled = {};

std::span<const SimModel* const> enrolled() {
    return {g_enrolled.models, g_enrolled.count};
}

bool same(const char* a, const char* b) {
    return strcmp(a, b) == 0;
}

const SimModel* find(std::span<const SimModel* const> models, const char* name) {
    for (const SimModel* m : models) {
        // A model whose name is null is skipped here, so this lookup stays usable before check has
        // rejected it.
        if (m->name && same(m->name, name)) return m;
    }
    return nullptr;
}

bool placed(std::span<const SimModel* const> done, const SimModel* m) {
    return std::find(done.begin(), done.end(), m) != done.end();
}

// Every model `m` names in `after` is placed.
bool ready(std::span<const SimModel* const> done, std::span<const SimModel* const> models,
           const SimModel* m) {
    for (const char* name : m->after) {
        // Unused slots of the fixed-size `after` array are null and are skipped. Unknown names
        // never reach this point when called from sim_models_order, because check rejects them
        // first.
        if (name && !placed(done, find(models, name))) return false;
    }
    return true;
}

const char* kind_name(SimModelKind kind) {
    return kind == SimModelKindBoard ? "board" : "MCU";
}

bool check(std::span<const SimModel* const> models, size_t room, std::string* error) {
    // `models` can hold kSimModelMax + 1 entries, because enrol keeps one extra, so an excess of
    // models is reported here.
    if (models.size() > room) {
        *error = "more than " + std::to_string(room) + " models";
        return false;
    }
    for (const SimModel* m : models) {
        if (m->name == nullptr || m->name[0] == '\0') {
            *error = "a model without a name";
            return false;
        }
        // find returns the first model with a given name. If two models are both named "rcc", the
        // second one finds the first, sees that it differs from itself, and the check fails.
        if (find(models, m->name) != m) {
            *error = std::string("two models named ") + m->name;
            return false;
        }
        for (const char* name : m->after) {
            if (name == nullptr) continue;
            const SimModel* before = find(models, name);
            // A predecessor must exist and be of the same kind. All MCU models are placed before
            // any board model, so an `after` that crosses kinds could never be honoured.
            if (before == nullptr || before->kind != m->kind) {
                *error = std::string(m->name) + " comes after " + name + ", which is no " +
                         kind_name(m->kind) + " model";
                return false;
            }
        }
    }
    return true;
}

// The order, worked out once into a fixed table: the reset and power paths that flush the models
// must not allocate.
struct Order {
    const SimModel* models[kSimModelMax] = {};
    size_t count = 0;
    std::string error;  // the first broken rule; the order is empty then
};

Order work_out() {
    Order o;
    // On failure the partly filled table is emptied, so sim_models yields nothing rather than a
    // half-built order.
    if (!sim_models_order(enrolled(), o.models, &o.count, &o.error)) o.count = 0;
    return o;
}

const Order& order() {
    // The order is a function-local static, worked out only at the first call; models enrolled
    // after that call are not in it.
    static const Order o = work_out();
    return o;
}

}  // namespace

void sim_models_enrol(const SimModel* model) {
    // One more than the registry takes: the check then reports the excess.
    if (g_enrolled.count <= kSimModelMax) g_enrolled.models[g_enrolled.count++] = model;
}

bool sim_models_order(std::span<const SimModel* const> models, std::span<const SimModel*> out,
                      size_t* count, std::string* error) {
    *count = 0;
    if (!check(models, out.size(), error)) return false;
    // Kinds in order; within a kind, of the models whose predecessors are placed, the first by
    // name.
    for (const SimModelKind kind : {SimModelKindMcu, SimModelKindBoard}) {
        for (;;) {
            // `done` is the prefix of `out` written so far, covering earlier rounds and the MCU
            // kind once the board kind is reached.
            const std::span<const SimModel* const> done = out.first(*count);
            const SimModel* next = nullptr;
            bool left = false;
            for (const SimModel* m : models) {
                if (m->kind != kind || placed(done, m)) continue;
                left = true;
                // Example with the MCU models timer, rcc (after timer) and gpio: first gpio and
                // timer are ready, and gpio is placed because it comes first by name; next timer
                // is placed while rcc still waits; then rcc. The result is gpio, timer, rcc.
                if (ready(done, models, m) && (next == nullptr || strcmp(m->name, next->name) < 0))
                    next = m;
            }
            if (!left) break;
            // Models remain but none is ready: each one waits on another unplaced model, for
            // example a after b and b after a.
            if (next == nullptr) {
                *count = 0;
                *error = "the models' after lists go round in a circle";
                return false;
            }
            out[(*count)++] = next;
        }
    }
    return true;
}

std::span<const SimModel* const> sim_models(void) {
    const Order& o = order();
    return {o.models, o.count};
}

bool sim_models_check(std::string* error) {
    if (order().error.empty()) return true;
    *error = "hardware models: " + order().error;
    return false;
}

bool sim_models_register(std::string* error) {
    if (!sim_models_check(error)) return false;
    // Options, verbs and state files are registered in model order, so the help and usage listings
    // follow it too.
    for (const SimModel* m : sim_models()) {
        if (!m->options.empty()) sim_options_register(m->options);
        if (!m->verbs.empty()) sim_control_register(m->verbs);
        if (!m->state_files.empty()) sim_state_register(m->state_files);
    }
    return true;
}

bool sim_models_attach(std::string* error) {
    if (!sim_board_config_load(sim_state_path(kSimBoardConfigFile), error)) return false;
    for (const SimModel* m : sim_models()) {
        // The first model that fails stops the walk, and the models after it are not attached.
        if (m->attach && !m->attach(error)) return false;
    }
    // Only after every model has read its keys can an unread key be called unknown. Just the first
    // one is reported.
    const std::vector<std::string> unread = sim_board_config_unread();
    if (!unread.empty()) {
        *error = std::string(kSimBoardConfigFile) + ": unknown key '" + unread.front() + "'";
        return false;
    }
    return true;
}

void sim_models_flush(void) {
    for (const SimModel* m : sim_models()) {
        if (m->flush) m->flush();
    }
}

void sim_models_power_on(SimModelKind kind) {
    for (const SimModel* m : sim_models()) {
        if (m->kind == kind && m->power_on) m->power_on();
    }
}
