// The command line of the simulator process. Each part of the simulator registers the options it
// reads, each with a parser that keeps the value where that part keeps its settings (as the
// components of Zephyr's native_sim board do); the host main parses the command line once every
// part has registered. No value reaches the firmware through here: a part turns its settings
// into device state or model behaviour.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <span>
#include <string>
#include <vector>

struct SimOption {
    const char* name;  // without the leading "--"
    // The option's lines of --help, each starting with two blanks and ending with a newline.
    const char* help;
    // Takes the option's value; false with `expected` saying which values are accepted.
    bool (*apply)(const std::string& value, void* context, std::string* expected);
    void* context;
    // Handed by the simulator to its own re-execution, with a value of that moment: not listed by
    // --help and not repeated from the earlier command line.
    bool carried;
};

void sim_options_register(const SimOption* options, size_t count);
inline void sim_options_register(std::span<const SimOption> options) {
    sim_options_register(options.data(), options.size());
}
// Forgets every registration (a test registers afresh).
void sim_options_reset(void);

// Parses argv (without argv[0]), "--name=value" or "--name value" each, into the registered
// options; --help or -h sets *help. False with a message naming the option on any unknown
// option, missing or malformed value.
bool sim_options_parse(int argc, const char* const* argv, bool* help, std::string* error);

// The --help lines of the registered options, in registration order.
std::string sim_options_usage(void);

// The arguments of a re-execution: those given, without the carried options (and their values),
// followed by `carried`, the carried options' new values.
std::vector<std::string> sim_options_reexec_args(const std::vector<std::string>& given,
                                                 const std::vector<std::string>& carried);

// Value parsers for the parts' options.
// A decimal number from 0 to `max`.
bool sim_option_parse_u32(const std::string& text, uint32_t max, uint32_t* value);
// One of `count` names; *value is the index of the one given.
bool sim_option_choose(const std::string& text, const char* const* names, size_t count,
                       size_t* value);
// The network options' values; each false with `expected` saying what is accepted.
// A port from 1 to 65535.
bool sim_option_parse_port(const std::string& text, uint32_t* port, std::string* expected);
// Ports from 1 to 65535 separated by commas (replacing what `ports` held).
bool sim_option_parse_ports(const std::string& text, std::vector<uint16_t>* ports,
                            std::string* expected);
// A network device's name of 1 to 15 characters.
bool sim_option_parse_netdev_name(const std::string& text, std::string* name,
                                  std::string* expected);
