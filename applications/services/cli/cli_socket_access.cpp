#include "cli_socket_access.h"

#include <stdio.h>
#include <string.h>

#include <toolbox/json_config.h>
#include <lwip/netif.h>
#include <vesk/core/vesk_string.h>

namespace {

// The web server's settings file, named by its full path: "/data" would be the calling thread's
// own data folder.
constexpr const char* kAccessFile = "/ext/apps_data/web_server/access.json";
constexpr size_t kKeyMinDigits = 4;
constexpr size_t kKeyMaxDigits = 10;
// The longest line read at the key prompt; a longer one is no key.
constexpr size_t kMaxKeyLine = 64;

bool key_is_valid(const char* key) {
    const size_t length = strlen(key);
    if (length < kKeyMinDigits || length > kKeyMaxDigits) return false;
    for (size_t i = 0; i < length; ++i) {
        if (key[i] < '0' || key[i] > '9') return false;
    }
    return true;
}

struct StoredAccess {
    CliAccessMode mode;
    char key[kKeyMaxDigits + 1];
};

StoredAccess read_access(void) {
    StoredAccess access{CliAccessModeDisabled, {}};
    JsonConfig* config = json_config_alloc();
    if (json_config_open(config, kAccessFile) == JsonConfigStatusOk) {
        int mode = CliAccessModeDisabled;
        VeskString* key = vesk_string_alloc();
        if (json_config_read_int(config, "access_mode", &mode, nullptr) == JsonConfigStatusOk &&
            mode >= CliAccessModeDisabled && mode <= CliAccessModeKey) {
            access.mode = static_cast<CliAccessMode>(mode);
        }
        if (json_config_read_str(config, "access_key", key, nullptr) == JsonConfigStatusOk &&
            key_is_valid(vesk_string_get_cstr(key))) {
            strcpy(access.key, vesk_string_get_cstr(key));
        }
        vesk_string_free(key);
    }
    json_config_free(config);
    if (access.mode == CliAccessModeKey && access.key[0] == '\0')
        access.mode = CliAccessModeDisabled;
    return access;
}

}  // namespace

bool cli_access_netif_is_usb_network(const struct netif* netif) {
    return netif != nullptr && netif->name[0] == 'E' && netif->name[1] == 'X';
}

CliSocketAdmission cli_socket_admission(CliSocketLink link, CliAccessMode mode) {
    if (link == CliSocketLinkLocal || link == CliSocketLinkUsbNetwork) {
        return CliSocketAdmissionAdmit;
    }
    switch (mode) {
        case CliAccessModeEnabled:
            return CliSocketAdmissionAdmit;
        case CliAccessModeKey:
            return CliSocketAdmissionAskKey;
        default:
            return CliSocketAdmissionRefuse;
    }
}

CliAccessMode cli_access_get_mode(void) {
    return read_access().mode;
}

bool cli_access_key_matches(const char* key) {
    const StoredAccess access = read_access();
    if (access.key[0] == '\0') return false;
    // Compared in full whatever the first difference, so the time taken tells nothing.
    const size_t length = strlen(access.key);
    uint8_t difference = strlen(key) == length ? 0 : 1;
    for (size_t i = 0; i < length && key[i] != '\0'; ++i) {
        difference |= static_cast<uint8_t>(access.key[i] ^ key[i]);
    }
    return difference == 0;
}

namespace {

// Reads a line without echoing it; false when the pipe broke first. A line longer than the buffer
// reads as empty.
bool read_hidden_line(PipeSide* pipe, char* line, size_t size) {
    size_t length = 0;
    for (;;) {
        char c;
        if (pipe_receive(pipe, &c, 1) != 1) return false;
        if (c == '\r' || c == '\n') break;
        if (length + 1 < size) line[length] = c;
        ++length;
    }
    line[length < size ? length : 0] = '\0';
    return true;
}

}  // namespace

bool cli_socket_ask_key(PipeSide* pipe, bool (*matches)(const char* key)) {
    printf("Access key: ");
    fflush(stdout);
    char key[kMaxKeyLine];
    const bool read = read_hidden_line(pipe, key, sizeof key);
    printf("\r\n");
    const bool admitted = read && matches(key);
    memset(key, 0, sizeof key);
    if (admitted) return true;
    printf("Access denied\r\n");
    fflush(stdout);
    pipe_close(pipe);
    uint8_t discard[64];
    while (pipe_bytes_available(pipe) > 0) pipe_receive(pipe, discard, sizeof discard);
    return false;
}
