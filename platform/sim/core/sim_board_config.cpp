/*
 * Loads board.conf into a list of key/value settings. The settings are built in a local vector and
 * replace the global one only once the whole file has parsed, so a rejected file leaves the
 * earlier settings in place. Each sim_board_config_get marks a key as read, and
 * sim_board_config_unread later reports the keys nobody asked for. sim_board_config_uid is one
 * such reader that parses its value as hexadecimal bytes. g_mutex guards g_settings in every
 * function.
 */
#include "sim_board_config.h"

#include <string.h>

#include <fstream>
#include <mutex>

namespace {

struct Setting {
    std::string key;
    std::string value;
    // Set by sim_board_config_get; a key still false after every model has attached shows up in
    // sim_board_config_unread.
    bool read = false;
};

std::mutex g_mutex;
std::vector<Setting> g_settings;

// Strips spaces, tabs and '\r' at both ends, so files with Windows line endings parse; a line of
// blanks alone becomes "".
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    const size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

bool sim_board_config_load(const std::string& path, std::string* error) {
    std::vector<Setting> settings;
    std::ifstream file(path);
    std::string line;
    // A file that cannot be opened fails the stream test, so the loop never runs and an empty list
    // replaces the settings. The number counts every line, blank and comment lines included, so
    // messages name the real line.
    for (size_t number = 1; file && std::getline(file, line); ++number) {
        const std::string text = trimmed(line);
        if (text.empty() || text[0] == '#') continue;
        const size_t equals = text.find('=');
        // Without '=' the key is empty and the line is refused; "= 5" is refused the same way,
        // while "key =" is a key with an empty value.
        const std::string key = equals == std::string::npos ? "" : trimmed(text.substr(0, equals));
        const std::string where = path + " line " + std::to_string(number);
        if (key.empty()) {
            *error = where + ": not a setting (key = value)";
            return false;
        }
        for (const Setting& s : settings) {
            if (s.key == key) {
                *error = where + ": '" + key + "' is set twice";
                return false;
            }
        }
        // A line with several '=' splits at the first: "a = b = c" gives key "a" and value "b =
        // c".
        settings.push_back({key, trimmed(text.substr(equals + 1))});
    }
    std::lock_guard lk(g_mutex);
    g_settings = std::move(settings);
    return true;
}

void sim_board_config_reset(void) {
    std::lock_guard lk(g_mutex);
    g_settings.clear();
}

bool sim_board_config_get(const char* key, std::string* value) {
    std::lock_guard lk(g_mutex);
    // Load refuses duplicate keys, so the first match is the only one.
    for (Setting& s : g_settings) {
        if (s.key != key) continue;
        s.read = true;
        *value = s.value;
        return true;
    }
    return false;
}

std::vector<std::string> sim_board_config_unread(void) {
    std::lock_guard lk(g_mutex);
    std::vector<std::string> keys;
    for (const Setting& s : g_settings) {
        if (!s.read) keys.push_back(s.key);
    }
    return keys;
}

bool sim_board_config_uid(uint8_t uid[kSimBoardUidSize], std::string* error) {
    std::string text;
    if (!sim_board_config_get("uid", &text)) {
        memcpy(uid, kSimBoardDefaultUid, kSimBoardUidSize);
        return true;
    }
    uint8_t bytes[kSimBoardUidSize];
    // Each pair of characters gives one byte as high * 16 + low: "3C" gives 3 * 16 + 12 = 60.
    // Upper and lower case are both accepted, and any other length fails before a digit is read.
    bool ok = text.size() == 2 * kSimBoardUidSize;
    for (size_t i = 0; ok && i < kSimBoardUidSize; ++i) {
        const int high = hex_digit(text[2 * i]), low = hex_digit(text[2 * i + 1]);
        ok = high >= 0 && low >= 0;
        if (ok) bytes[i] = static_cast<uint8_t>(high << 4 | low);
    }
    if (!ok) {
        *error =
            std::string(kSimBoardConfigFile) + ": uid '" + text + "' is not 24 hexadecimal digits";
        return false;
    }
    // The caller's buffer is written only after every pair has parsed; on failure it is left as it
    // was.
    memcpy(uid, bytes, kSimBoardUidSize);
    return true;
}
