// The control channel's verbs: what tests and people ask of the simulated board while it runs
// (raise an interrupt, inject a fault, set a scenario, reset, remove power).
//
// The protocol is line based. A request is one line of words separated by blanks, the first word
// naming the verb. The reply is zero or more data lines, then one status line: "ok", "ok TEXT" or
// "error TEXT". "help" lists every verb's usage. The simulator serves the protocol on the Unix
// socket control.sock of its state directory; tools/simctl is its client.
//
// Extension point: a model lists its verbs in its SimModel (sim_model.h). Each verb is one word
// (the model's name, by convention) and takes the words after it:
//
//     bool rng_verb(const SimControlArgs& args, SimControlReply* reply) {
//         if (args.size() == 2 && args[0] == "seed-error") ... return reply->ok();
//         return reply->usage();
//     }
//     const SimControlVerb kRngVerbs[] = {{"rng", "rng seed-error N | rng clock-error on|off",
//                                          rng_verb}};
//
// Verbs run one at a time on the control channel's thread, which is model context: a verb
// changes its model's state under the model's lock and reaches the firmware only by raising an
// interrupt line.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>
#include <string>
#include <vector>

using SimControlArgs = std::vector<std::string>;

class SimControlReply {
  public:
    // A data line before the status line.
    void print(const std::string& line);
    // The status line; both return what the verb returns (true for ok, false for an error).
    bool ok(const std::string& text = "");
    bool error(const std::string& text);
    // An error that repeats the verb's usage.
    bool usage();
    // Something to do once the reply has been sent (a reset or a power removal ends the process,
    // so the client must have its answer first).
    void then(void (*action)(void* context), void* context);

    // For the channel: the whole reply text, and the action.
    std::string text() const;
    void run_action() const;

  private:
    friend std::string sim_control_execute(const std::string&, SimControlReply*);
    std::vector<std::string> lines_;
    std::string status_;
    const char* usage_text_ = "";
    void (*action_)(void*) = nullptr;
    void* action_context_ = nullptr;
};

struct SimControlVerb {
    const char* name;
    const char* usage;  // one line per form, separated by '\n'
    bool (*run)(const SimControlArgs& args, SimControlReply* reply);
};

void sim_control_register(const SimControlVerb* verbs, size_t count);
inline void sim_control_register(std::span<const SimControlVerb> verbs) {
    sim_control_register(verbs.data(), verbs.size());
}
// Forgets every verb (a test registers afresh).
void sim_control_reset(void);

// Runs one request line; returns the reply text (each line ending in '\n') and leaves the verb's
// action in `reply`, to be run once the text is sent.
std::string sim_control_execute(const std::string& line, SimControlReply* reply);

// Argument parsers for verbs: a decimal or 0x-prefixed hexadecimal number up to `max`; "on" or
// "off".
bool sim_control_parse_u32(const std::string& text, uint32_t max, uint32_t* value);
bool sim_control_parse_on_off(const std::string& text, bool* value);

// Bytes carried in a reply's data line (a panel's pixels): standard base64 with padding, no line
// breaks.
std::string sim_control_base64(const uint8_t* data, size_t size);

// A panel model's "image [SINCE]" form, `args` starting with "image": "image COUNT unchanged" when
// SINCE is given and is `count`, else "image COUNT WIDTH HEIGHT FORMAT BASE64" of `pixels`. The
// usage reply for any other form.
bool sim_control_image_reply(const SimControlArgs& args, uint32_t count, uint32_t width,
                             uint32_t height, const char* format, const uint8_t* pixels,
                             size_t size, SimControlReply* reply);
