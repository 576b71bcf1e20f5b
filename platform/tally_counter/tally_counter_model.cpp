// Model of the tally counter, the module template's imaginary peripheral (tally_counter.h): the
// port's registers, the line it raises, its control verb and its state file.
//
// COUNT lives in the state file "tally_counter.bin", whose lifetime is the chip's: it survives a
// system reset and is lost with the power. IE and PF are registers of the process.
#include <mutex>
#include <string>

#include <irq_ctrl.h>
#include <sim_context.h>
#include <sim_control.h>
#include <sim_mapped_file.h>
#include <sim_model.h>
#include <sim_trace.h>

#include "tally_counter.h"

namespace {

constexpr char kStateFile[] = "tally_counter.bin";

// What the state file holds.
struct Kept {
    uint16_t count;
};

struct State {
    std::mutex mutex;
    SimMappedRecord<Kept> kept;
    bool interrupt_enabled = false;
    bool pulse_flag = false;
};

State& state() {
    static State s;
    return s;
}

// `pulses` pulses on the input, from model context.
void pulse(uint32_t pulses) {
    sim_require_model_context("tally_counter pulse");
    State& s = state();
    bool raise = false;
    {
        std::lock_guard lk(s.mutex);
        Kept* kept = s.kept.get();
        kept->count = static_cast<uint16_t>(kept->count + pulses);
        s.pulse_flag = true;
        raise = s.interrupt_enabled;
    }
    SimTrace("tally_counter", "pulse").u32("pulses", pulses).emit();
    if (raise) irq_ctrl_raise(kTallyCounterLine);
}

bool tally_verb(const SimControlArgs& args, SimControlReply* reply) {
    uint32_t pulses = 0;
    if (args.size() == 2 && args[0] == "pulse" && sim_control_parse_u32(args[1], 0xFFFF, &pulses)) {
        pulse(pulses);
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "count") {
        std::lock_guard lk(state().mutex);
        return reply->ok(std::to_string(state().kept.get()->count));
    }
    return reply->usage();
}

const SimControlVerb kVerbs[] = {
    {"tally",
     "tally pulse N     N pulses (up to 65535) on the counter's input\n"
     "tally count       the counter's COUNT",
     tally_verb},
};

const SimStateFile kStateFiles[] = {{kStateFile, SimLifetimeChip}};

bool tally_counter_attach(std::string* error) {
    std::lock_guard lk(state().mutex);
    return state().kept.attach_state_file(kStateFile, error);
}

void tally_counter_flush() {
    std::lock_guard lk(state().mutex);
    state().kept.flush();
}

void tally_counter_power_on() {
    std::lock_guard lk(state().mutex);
    state().interrupt_enabled = false;
    state().pulse_flag = false;
}

}  // namespace

SIM_MODEL(tally_counter_model) = {
    .name = "tally_counter",
    .kind = SimModelKindMcu,
    .verbs = kVerbs,
    .state_files = kStateFiles,
    .attach = tally_counter_attach,
    .flush = tally_counter_flush,
    .power_on = tally_counter_power_on,
};

void tally_counter_set_interrupt_enabled(bool enabled) {
    std::lock_guard lk(state().mutex);
    state().interrupt_enabled = enabled;
}

uint16_t tally_counter_read_count(void) {
    std::lock_guard lk(state().mutex);
    return state().kept.get()->count;
}

bool tally_counter_take_pulse_flag(void) {
    std::lock_guard lk(state().mutex);
    const bool flag = state().pulse_flag;
    state().pulse_flag = false;
    return flag;
}

void tally_counter_clear(void) {
    std::lock_guard lk(state().mutex);
    state().kept.get()->count = 0;
}
