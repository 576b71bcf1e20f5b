/*
 * Holds the registry of control verbs and runs one request line at a time. The line is split into
 * blank-separated words; "help" is built in, and any other first word is looked up among the
 * registered verbs. A verb gets the remaining words and a SimControlReply. The verb prints result
 * lines, sets one ok or error status, and may store one deferred action with then. text() renders
 * the printed lines followed by the status line, and run_action is left to the caller to run after
 * that text is sent. The remaining functions are shared helpers for verbs: number and on/off
 * parsing, base64, and the image reply format.
 */
#include "sim_control.h"

#include <errno.h>
#include <stdlib.h>

#include "sim_context.h"

namespace {

// A function-local static, built on first use, so registration from other files' set-up does not
// depend on static initialisation order.
std::vector<SimControlVerb>& verbs() {
    static std::vector<SimControlVerb> list;
    return list;
}

// Space, tab and '\r' separate words, and runs of them collapse: " power  off\r" gives {"power",
// "off"}.
SimControlArgs split(const std::string& line) {
    SimControlArgs words;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
        size_t end = i;
        while (end < line.size() && line[end] != ' ' && line[end] != '\t' && line[end] != '\r')
            ++end;
        if (end > i) words.push_back(line.substr(i, end - i));
        i = end;
    }
    return words;
}

// A verb whose usage spans several lines gets one reply line per usage line; "help" itself comes
// last.
bool help(SimControlReply* reply) {
    for (const SimControlVerb& v : verbs()) {
        std::string usage = v.usage;
        size_t start = 0;
        for (;;) {
            const size_t nl = usage.find('\n', start);
            reply->print(usage.substr(start, nl == std::string::npos ? nl : nl - start));
            if (nl == std::string::npos) break;
            start = nl + 1;
        }
    }
    reply->print("help");
    return reply->ok();
}

}  // namespace

void SimControlReply::print(const std::string& line) {
    lines_.push_back(line);
}

bool SimControlReply::ok(const std::string& text) {
    // A later ok or error replaces the status; only the last one is sent.
    status_ = text.empty() ? "ok" : "ok " + text;
    return true;
}

bool SimControlReply::error(const std::string& text) {
    status_ = "error " + text;
    return false;
}

// The status is a single line of the protocol, so a multi-line usage is joined with ';'.
bool SimControlReply::usage() {
    std::string u = usage_text_;
    for (char& c : u) {
        if (c == '\n') c = ';';
    }
    return error("usage: " + u);
}

// Holds one action; a second call replaces the first.
void SimControlReply::then(void (*action)(void*), void* context) {
    action_ = action;
    action_context_ = context;
}

std::string SimControlReply::text() const {
    std::string out;
    for (const std::string& l : lines_) out += l + "\n";
    // A verb that set neither ok nor error still ends its reply with a status line.
    out += (status_.empty() ? std::string("error no reply") : status_) + "\n";
    return out;
}

void SimControlReply::run_action() const {
    if (action_) action_(action_context_);
}

void sim_control_register(const SimControlVerb* list, size_t count) {
    verbs().insert(verbs().end(), list, list + count);
}

void sim_control_reset(void) {
    verbs().clear();
}

std::string sim_control_execute(const std::string& line, SimControlReply* reply) {
    // Aborts the process if reached from firmware context (sim_context.h).
    sim_require_model_context("a control-channel verb");
    SimControlArgs words = split(line);
    if (words.empty()) {
        reply->error("empty request");
    } else if (words[0] == "help") {
        help(reply);
    } else {
        const SimControlVerb* verb = nullptr;
        // The scan does not stop at a match, so of two verbs with one name the last registered
        // wins.
        for (const SimControlVerb& v : verbs()) {
            if (words[0] == v.name) verb = &v;
        }
        if (!verb) {
            reply->error("unknown verb '" + words[0] + "' (help lists them)");
        } else {
            // Set before the verb runs so reply->usage() can quote this verb's usage.
            reply->usage_text_ = verb->usage;
            words.erase(words.begin());
            verb->run(words, reply);
        }
    }
    return reply->text();
}

bool sim_control_parse_u32(const std::string& text, uint32_t max, uint32_t* value) {
    // The first character must be a digit, which refuses a sign or leading blanks that strtoull
    // would accept. "0x10" parses as 16 and "010" as decimal 10; "0x" alone is read in base 10 and
    // stops at 'x', so it fails.
    if (text.empty() || text[0] < '0' || text[0] > '9') return false;
    errno = 0;
    char* end = nullptr;
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const unsigned long long v = strtoull(text.c_str(), &end, hex ? 16 : 10);
    if (errno != 0 || *end != '\0' || v > max) return false;
    *value = static_cast<uint32_t>(v);
    return true;
}

bool sim_control_parse_on_off(const std::string& text, bool* value) {
    if (text != "on" && text != "off") return false;
    *value = text == "on";
    return true;
}

// Each 3 bytes become 4 characters; a short last group is padded with '='. Two bytes 0x4D 0x61
// form group 0x4D6100, giving the indices 19, 22 and 4 and then one '='.
std::string sim_control_base64(const uint8_t* data, size_t size) {
    static constexpr char kDigits[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((size + 2) / 3 * 4);
    for (size_t i = 0; i < size; i += 3) {
        const size_t n = size - i < 3 ? size - i : 3;
        uint32_t group = static_cast<uint32_t>(data[i]) << 16;
        if (n > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
        if (n > 2) group |= data[i + 2];
        out += kDigits[(group >> 18) & 63];
        out += kDigits[(group >> 12) & 63];
        out += n > 1 ? kDigits[(group >> 6) & 63] : '=';
        out += n > 2 ? kDigits[group & 63] : '=';
    }
    return out;
}

// Takes "image" or "image <count>". When the client's count equals the current one, the pixels are
// left out; for example, with count 7, "image 7" answers "image 7 unchanged" while "image 6" sends
// the full image.
bool sim_control_image_reply(const SimControlArgs& args, uint32_t count, uint32_t width,
                             uint32_t height, const char* format, const uint8_t* pixels,
                             size_t size, SimControlReply* reply) {
    uint32_t since = 0;
    if (args.empty() || args[0] != "image" || args.size() > 2 ||
        (args.size() == 2 && !sim_control_parse_u32(args[1], UINT32_MAX, &since))) {
        return reply->usage();
    }
    if (args.size() == 2 && count == since) {
        reply->print("image " + std::to_string(count) + " unchanged");
    } else {
        reply->print("image " + std::to_string(count) + " " + std::to_string(width) + " " +
                     std::to_string(height) + " " + format + " " +
                     sim_control_base64(pixels, size));
    }
    return reply->ok();
}
