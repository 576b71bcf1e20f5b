// The co-processor model's command line on channel 4; what it does is in coproc_shell.h. The
// channel's status byte is read and written here from the wire format (bits 7-6 the type: Spawn
// 0, Disconnect 1, Data 2; bits 5-0 the payload's length), apart from the firmware's codec.
#include "coproc_shell.h"

#include <string.h>

#include <mutex>

#include "coproc_link.h"
#include "coproc_services.h"
#include "coproc_wire.h"
#include "sim_trace.h"

namespace {

// Every message this file sends, text chunks and Disconnects alike, goes through coproc_link_send
// with this channel number.
constexpr uint8_t kChannelCli = coproc_wire::kChannelCli;
// Values of the status byte's top two bits; the fourth value, 3, has no type and
// coproc_shell_receive counts it as malformed.
constexpr uint8_t kTypeSpawn = 0;
constexpr uint8_t kTypeDisconnect = 1;
constexpr uint8_t kTypeData = 2;
// The largest payload the six length bits can carry, so send_text cuts output into pieces of at
// most 63 bytes.
constexpr size_t kDataMax = 63;
constexpr char kPrompt[] = "\r\n917>: ";
// Size of the burst flood_text builds; the last line is cut wherever 64 KiB falls.
constexpr size_t kFloodBytes = 64 * 1024;
// Characters past this many in one line are still echoed but not kept, so a longer line runs as
// its first 256 characters.
constexpr size_t kLineMax = 256;
// data_sizes and lines keep only the newest 64 entries; the oldest is erased before each push.
constexpr size_t kSizesKept = 64;
constexpr size_t kLinesKept = 64;

// The radio test tools a line can start: their names, the prefix word of their output and the
// commands they take (a word, then an argument when `argument` is set).
struct ToolCommand {
    const char* word;
    bool argument;
};
struct Tool {
    const char* name;
    const char* prefix;
    std::vector<ToolCommand> commands;
};
const Tool kTools[] = {
    {"ble_per_test",
     "ble_per:",
     {{"channel", true},
      {"phy_rate", true},
      {"payload_len", true},
      {"payload_type", true},
      {"mode", true},
      {"hopping", true},
      {"tx_power", true},
      {"tx", false},
      {"rx", false},
      {"stop", false}}},
    {"wifi_rf_test",
     "wifi_rf:",
     {{"set_power", true},
      {"set_rate", true},
      {"set_channel", true},
      {"set_mode", true},
      {"tx_start", false},
      {"tx_stop", false},
      {"rx", true}}},
};

// State shared by the link's receive path and the control verbs, every access under `mutex`.
// `session` gates Data: bytes arriving while no session is open are counted but never run.
struct Shell {
    std::mutex mutex;
    bool session = false;
    bool mute = false;
    bool flood = false;
    // When set, entering a tool answers nothing instead of its start_app line.
    bool tools_silent = false;
    const Tool* tool = nullptr;  // the radio test tool running, or null at the prompt
    // The characters typed since the last CR.
    std::string line;
    // Shown by device_info; empty until coproc_shell_start or coproc_shell_set_firmware_version
    // fills it.
    std::string version;
    CoprocShellStats stats;
};

// A function-local static, built on first call, so every entry point shares one Shell.
Shell& shell() {
    static Shell s;
    return s;
}

// Output, cut into Data messages (model context, the shell's lock released).
void send_text(const std::string& text) {
    // Each piece sits behind a Data status byte: a 130-byte text goes as 63, 63 and 4 bytes, the
    // first with status byte 2<<6|63, 0xBF.
    for (size_t at = 0; at < text.size(); at += kDataMax) {
        const size_t n = text.size() - at < kDataMax ? text.size() - at : kDataMax;
        uint8_t message[1 + kDataMax];
        message[0] = static_cast<uint8_t>(kTypeData << 6 | n);
        memcpy(message + 1, text.data() + at, n);
        // Once the link refuses a piece, the remaining pieces are not sent and the trace records
        // the refusal.
        if (!coproc_link_send(kChannelCli, message, n + 1)) {
            SimTrace("coproc", "shell-queue-full").emit();
            return;
        }
    }
}

void send_disconnect() {
    // Type 1 in the top bits with length 0, the only form coproc_shell_receive accepts as a
    // Disconnect.
    const uint8_t message = kTypeDisconnect << 6;
    coproc_link_send(kChannelCli, &message, 1);
}

std::string flood_text() {
    // Numbered lines are appended until the text reaches 64 KiB, then it is resized to exactly
    // that size, usually cutting the final line.
    std::string text;
    text.reserve(kFloodBytes);
    for (size_t i = 0; text.size() < kFloodBytes; ++i)
        text += "flood line " + std::to_string(i) + " ......................................\r\n";
    text.resize(kFloodBytes);
    return text;
}

// A line for the running tool (the shell's lock held): its command words take no prompt; "exit"
// leaves the tool for the prompt.
std::string run_tool_line(Shell& s, const std::string& word) {
    if (word == "exit") {
        s.tool = nullptr;
        return kPrompt;
    }
    // The command word is the text before the first space, and any space counts as an argument, so
    // "channel 5" matches channel while "channel" alone or "tx 1" is reported unknown.
    const size_t space = word.find(' ');
    const std::string command = word.substr(0, space);
    const bool has_argument = space != std::string::npos;
    for (const ToolCommand& known : s.tool->commands) {
        // A known command answers nothing, not even a prompt.
        if (command == known.word && has_argument == known.argument) return "";
    }
    return std::string(s.tool->prefix) + " unknown command: " + word + "\r\n";
}

// The answer to one line (the shell's lock held); `end` set when it ends the session.
std::string run_line(Shell& s, const std::string& line, bool* end) {
    // Only spaces are trimmed; a blank line gives a prompt at the shell and nothing inside a tool,
    // and is not recorded.
    size_t first = line.find_first_not_of(' ');
    if (first == std::string::npos) return s.tool != nullptr ? "" : kPrompt;
    const size_t last = line.find_last_not_of(' ');
    const std::string word = line.substr(first, last - first + 1);
    // Every non-blank line, including one a tool rejects, goes into the history the "lines" verb
    // prints.
    if (s.stats.lines.size() >= kLinesKept) s.stats.lines.erase(s.stats.lines.begin());
    s.stats.lines.push_back(word);
    // While a tool runs every line goes to it, so "exit" there leaves the tool rather than the
    // session.
    if (s.tool != nullptr) return run_tool_line(s, word);
    // A line naming a tool exactly enters it; "wifi_rf_test" answers "wifi_rf: start_app: 1" with
    // no prompt.
    for (const Tool& tool : kTools) {
        if (word != tool.name) continue;
        s.tool = &tool;
        return s.tools_silent ? "" : std::string(tool.prefix) + " start_app: 1\r\n";
    }
    // At the prompt, exit ends the session with no answer text; coproc_shell_receive sends the
    // Disconnect after releasing the lock.
    if (word == "exit") {
        *end = true;
        return "";
    }
    if (word == "device_info")
        return "sl_nwp_firmware: " + s.version +
               "\r\nsl_wifi_mac: 80:c9:55:0a:31:04\r\nsl_ble_mac: 80:c9:55:0a:31:05\r\n"
               "sl_chip: 917" +
               kPrompt;
    return "Unknown command: " + word + kPrompt;
}

// Runs each byte of a Data payload: CR runs the buffered line, LF is ignored, anything else is
// buffered and echoed. Mute suppresses echo and answers but lines still run, so a muted exit still
// ends the session. The loop stops once `end` is set, dropping bytes after an exit in the same
// message.
void on_data(Shell& s, const uint8_t* data, size_t size, std::string* out, bool* end) {
    for (size_t i = 0; i < size && !*end; ++i) {
        const char c = static_cast<char>(data[i]);
        if (c == '\r') {
            // The line end is echoed before the answer, so the answer starts on a fresh line.
            if (!s.mute) *out += "\r\n";
            const std::string answer = run_line(s, s.line, end);
            if (!s.mute) *out += answer;
            s.line.clear();
        } else if (c == '\n') {
            // A CR LF's LF: the line already ran.
        } else {
            if (s.line.size() < kLineMax) s.line += c;
            if (!s.mute) *out += c;
        }
    }
}

}  // namespace

// Resets the session, settings and counters, but keeps a version already set, filling in the
// built-in one only when it is empty.
void coproc_shell_start(void) {
    Shell& s = shell();
    std::lock_guard lk(s.mutex);
    s.session = false;
    s.mute = false;
    s.flood = false;
    s.tools_silent = false;
    s.tool = nullptr;
    s.line.clear();
    if (s.version.empty()) s.version = kCoprocFirmwareVersion;
    s.stats = CoprocShellStats{};
}

void coproc_shell_receive(const uint8_t* data, size_t size) {
    Shell& s = shell();
    std::string out;
    bool end = false;
    bool flood = false;
    {
        std::lock_guard lk(s.mutex);
        // An empty message gets the unused type 3 so the check below rejects it.
        const uint8_t type = size > 0 ? data[0] >> 6 : 3;
        const size_t length = size > 0 ? data[0] & 0x3F : 0;
        // Accepted only when the length bits match the bytes after the status byte and a Spawn or
        // Disconnect carries no payload; 0x82 followed by two bytes is Data of length 2, while
        // 0x42 alone is a Disconnect claiming length 2 and is counted malformed.
        if (size == 0 || size != length + 1 || type == 3 || (type != kTypeData && length != 0)) {
            ++s.stats.malformed;
            SimTrace("coproc", "shell-bad").u32("size", static_cast<uint32_t>(size)).emit();
            return;
        }
        // A Spawn starts a fresh session at the prompt even when one is open, dropping any running
        // tool and half-typed line.
        if (type == kTypeSpawn) {
            ++s.stats.sessions;
            s.session = true;
            s.tool = nullptr;
            s.line.clear();
            if (!s.mute) out = kPrompt;
            // Read under the lock; the burst follows the prompt once the lock is released.
            flood = s.flood;
        } else if (type == kTypeDisconnect) {
            ++s.stats.disconnects;
            s.session = false;
            s.tool = nullptr;
        } else {
            // Every well-formed Data size is recorded, even when no session is open and the bytes
            // are ignored.
            if (s.stats.data_sizes.size() >= kSizesKept)
                s.stats.data_sizes.erase(s.stats.data_sizes.begin());
            s.stats.data_sizes.push_back(static_cast<uint16_t>(length));
            if (s.session) on_data(s, data + 1, length, &out, &end);
            if (end) s.session = false;
        }
    }
    // Sent outside the lock in this order: the answer text, the flood burst, then the Disconnect
    // for an exit, so an exit's echo goes out before the session closes.
    if (!out.empty()) send_text(out);
    if (flood) send_text(flood_text());
    if (end) send_disconnect();
}

void coproc_shell_set_firmware_version(const std::string& version) {
    Shell& s = shell();
    std::lock_guard lk(s.mutex);
    s.version = version;
}

std::string coproc_shell_firmware_version(void) {
    Shell& s = shell();
    std::lock_guard lk(s.mutex);
    return s.version.empty() ? kCoprocFirmwareVersion : s.version;
}

CoprocShellStats coproc_shell_stats(void) {
    Shell& s = shell();
    std::lock_guard lk(s.mutex);
    return s.stats;
}

// Prints KEY: VALUE lines behind the caller's prefix: prefix "ble_per:" with pairs "crc_ok:" "12"
// gives "ble_per: crc_ok: 12". Fails without an open session and running tool, or with an empty or
// odd list; when muted it succeeds without sending.
bool coproc_shell_per_counters(const std::string& prefix, const SimControlArgs& pairs,
                               std::string* error) {
    std::string text;
    {
        Shell& s = shell();
        std::lock_guard lk(s.mutex);
        if (s.tool == nullptr || !s.session) {
            *error = "no test tool running";
            return false;
        }
        if (pairs.empty() || pairs.size() % 2 != 0) {
            *error = "KEY VALUE pairs expected";
            return false;
        }
        for (size_t i = 0; i < pairs.size(); i += 2) {
            // The key with or without its colon.
            std::string key = pairs[i];
            if (!key.empty() && key.back() == ':') key.pop_back();
            text += prefix + " " + key + ": " + pairs[i + 1] + "\r\n";
        }
        if (s.mute) return true;
    }
    send_text(text);
    return true;
}

bool coproc_shell_verb(const SimControlArgs& args, SimControlReply* reply) {
    // per-counters PREFIX KEY VALUE ...; the words after the prefix are the pairs.
    if (args.size() >= 2 && args[0] == "per-counters") {
        std::string error;
        return coproc_shell_per_counters(args[1], SimControlArgs(args.begin() + 2, args.end()),
                                         &error)
                   ? reply->ok()
                   : reply->error(error);
    }
    // Closes the session from the model side; the Disconnect goes out only when a session was
    // open, after the lock is released.
    if (args.size() == 1 && args[0] == "hangup") {
        Shell& s = shell();
        bool was_open;
        {
            std::lock_guard lk(s.mutex);
            was_open = s.session;
            s.session = false;
            s.tool = nullptr;
        }
        if (!was_open) return reply->error("no session");
        send_disconnect();
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "lines") {
        // Prints from a copy taken under the lock, so printing holds no lock.
        for (const std::string& line : coproc_shell_stats().lines) reply->print(line);
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "tool") {
        Shell& s = shell();
        std::lock_guard lk(s.mutex);
        reply->print(s.tool != nullptr ? s.tool->name : "-");
        return reply->ok();
    }
    if (args.size() == 1 && args[0] == "status") {
        const CoprocShellStats stats = coproc_shell_stats();
        // For example "sessions 2 disconnects 1 malformed 0 data 5 1", the data sizes oldest
        // first.
        std::string line = "sessions " + std::to_string(stats.sessions) + " disconnects " +
                           std::to_string(stats.disconnects) + " malformed " +
                           std::to_string(stats.malformed) + " data";
        for (uint16_t n : stats.data_sizes) line += " " + std::to_string(n);
        reply->print(line);
        return reply->ok();
    }
    // Only the three toggles remain, each taking exactly on or off.
    if (args.size() != 2 || (args[1] != "on" && args[1] != "off") ||
        (args[0] != "mute" && args[0] != "flood" && args[0] != "tools-silent"))
        return reply->usage();
    if (args[0] == "tools-silent") {
        Shell& s = shell();
        std::lock_guard lk(s.mutex);
        s.tools_silent = args[1] == "on";
    } else if (args[0] == "mute") {
        coproc_shell_set_mute(args[1] == "on");
    } else {
        coproc_shell_set_flood(args[1] == "on");
    }
    return reply->ok();
}

void coproc_shell_set_mute(bool on) {
    Shell& s = shell();
    std::lock_guard lk(s.mutex);
    s.mute = on;
}

void coproc_shell_set_flood(bool on) {
    Shell& s = shell();
    bool flood_now;
    {
        std::lock_guard lk(s.mutex);
        s.flood = on;
        // Turning flooding on during a session sends a burst at once; while it stays on, each
        // later Spawn sends another.
        flood_now = on && s.session;
    }
    if (flood_now) send_text(flood_text());
}
