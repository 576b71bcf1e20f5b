/*
 * Holds the command-line options that models register and parses argv against them. Each argument
 * must be --name=value, or --name followed by its value as the next argument. The option's apply
 * callback takes the value and, when it refuses it, says what it expected. The file also builds
 * the usage text and the argument list for a re-execution, in which carried options are replaced
 * by fresh ones. A few value parsers shared by options close it.
 */
#include "sim_options.h"

#include <errno.h>
#include <stdlib.h>

namespace {

std::vector<SimOption>& registry() {
    // One process-wide list that grows with each registration; sim_options_reset empties it so a
    // test can start over.
    static std::vector<SimOption> options;
    return options;
}

const SimOption* find(const std::string& name) {
    for (const SimOption& o : registry()) {
        if (name == o.name) return &o;
    }
    return nullptr;
}

// The option's name when `arg` is "--name" or "--name=value", else "".
std::string name_of(const std::string& arg) {
    // rfind at position 0 is a prefix test for "--".
    if (arg.rfind("--", 0) != 0) return "";
    const size_t eq = arg.find('=');
    // For "--port=80", eq is 6 and the name is substr(2, 4) = "port"; "--port" alone gives "port"
    // too. A bare "--" gives "", which the parser reports as an unexpected argument.
    return arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
}

}  // namespace

void sim_options_register(const SimOption* options, size_t count) {
    registry().insert(registry().end(), options, options + count);
}

void sim_options_reset(void) {
    registry().clear();
}

bool sim_options_parse(int argc, const char* const* argv, bool* help, std::string* error) {
    *help = false;
    for (int i = 0; i < argc; ++i) {
        const std::string arg = argv[i];
        // --help may appear anywhere. Parsing goes on after it, so the other arguments are still
        // checked.
        if (arg == "--help" || arg == "-h") {
            *help = true;
            continue;
        }
        const std::string name = name_of(arg);
        if (name.empty()) {
            *error = "unexpected argument '" + arg + "'";
            return false;
        }
        const size_t eq = arg.find('=');
        std::string value;
        if (eq != std::string::npos) {
            value = arg.substr(eq + 1);
        } else if (i + 1 < argc) {
            // The next argument is taken as the value even if it starts with "--": "--port --help"
            // gives port the value "--help".
            value = argv[++i];
        } else {
            *error = "option --" + name + " needs a value";
            return false;
        }
        // The lookup comes after the value is found, so an unknown option given as the last
        // argument is reported as needing a value.
        const SimOption* option = find(name);
        if (option == nullptr) {
            *error = "unknown option --" + name;
            return false;
        }
        std::string expected;
        if (!option->apply(value, option->context, &expected)) {
            *error = "invalid value '" + value + "' for --" + name + " (" + expected + ")";
            return false;
        }
    }
    return true;
}

std::string sim_options_usage(void) {
    std::string text;
    for (const SimOption& o : registry()) {
        // Carried options are left out of the usage text.
        if (!o.carried) text += o.help;
    }
    return text;
}

std::vector<std::string> sim_options_reexec_args(const std::vector<std::string>& given,
                                                 const std::vector<std::string>& carried) {
    std::vector<std::string> out;
    for (size_t i = 0; i < given.size(); ++i) {
        const SimOption* option = find(name_of(given[i]));
        if (option && option->carried) {
            // With --state carried, {"--state", "dir", "--x"} becomes {"--x"} followed by
            // `carried`.
            if (given[i].find('=') == std::string::npos) ++i;  // its value was the next argument
            continue;
        }
        out.push_back(given[i]);
    }
    out.insert(out.end(), carried.begin(), carried.end());
    return out;
}

bool sim_option_parse_u32(const std::string& text, uint32_t max, uint32_t* value) {
    // A leading digit is required because strtoull would also accept leading blanks and a sign.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const unsigned long long v = strtoull(text.c_str(), &end, 10);
    // `end` must reach the terminator, so "12a" is refused; errno catches overflow of unsigned
    // long long.
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool sim_option_choose(const std::string& text, const char* const* names, size_t count,
                       size_t* value) {
    for (size_t i = 0; i < count; ++i) {
        if (text == names[i]) {
            *value = i;
            return true;
        }
    }
    return false;
}

bool sim_option_parse_port(const std::string& text, uint32_t* port, std::string* expected) {
    if (!sim_option_parse_u32(text, 65535, port) || *port == 0) {
        *expected = "a port from 1 to 65535";
        return false;
    }
    return true;
}

bool sim_option_parse_ports(const std::string& text, std::vector<uint16_t>* ports,
                            std::string* expected) {
    std::vector<uint16_t> parsed;
    size_t at = 0;
    for (;;) {
        const size_t comma = text.find(',', at);
        uint32_t port = 0;
        // When no comma is left, npos takes the rest of the text. An empty piece, as in "80,,81"
        // or a trailing comma, fails as a port, and the single-port message is replaced by the one
        // for a list.
        if (!sim_option_parse_port(text.substr(at, comma == std::string::npos ? comma : comma - at),
                                   &port, expected)) {
            *expected = "ports from 1 to 65535, separated by commas";
            return false;
        }
        parsed.push_back(static_cast<uint16_t>(port));
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    *ports = parsed;
    return true;
}

bool sim_option_parse_netdev_name(const std::string& text, std::string* name,
                                  std::string* expected) {
    // Only the length is checked; any characters are accepted.
    if (text.empty() || text.size() > 15) {
        *expected = "a network device name of 1 to 15 characters";
        return false;
    }
    *name = text;
    return true;
}
