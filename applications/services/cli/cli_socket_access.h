// Who may open a command-line session over TCP: the local HTTP API's admission rule. Clients on
// the USB network and on the device itself are always admitted; other clients (Wi-Fi) only in the
// access mode "enabled", or in the mode "key" after they have typed the access key, under the
// HTTP API's per-peer back-off after wrong keys (one table for both: a peer guessing the key
// over either waits for both).
#pragma once

#include <stdint.h>

#include <containers/pipe.h>

typedef enum : uint8_t {
    CliAccessModeDisabled = 0,
    CliAccessModeEnabled = 1,
    CliAccessModeKey = 2,
} CliAccessMode;

// The interface a connection arrived on.
typedef enum : uint8_t {
    CliSocketLinkLocal = 0,       // the device itself (loopback)
    CliSocketLinkUsbNetwork = 1,  // the computer on the USB network (http_api_usb_peer.h)
    CliSocketLinkOther = 2,       // Wi-Fi
} CliSocketLink;

typedef enum : uint8_t {
    CliSocketAdmissionAdmit = 0,
    CliSocketAdmissionAskKey = 1,
    CliSocketAdmissionRefuse = 2,
} CliSocketAdmission;

// The rule itself (pure).
CliSocketAdmission cli_socket_admission(CliSocketLink link, CliAccessMode mode);

// The local HTTP API's access mode and key as its settings file "/data/access.json" of the web
// server keeps them ("access_mode" 0, 1 or 2; "access_key" of 4 to 10 digits, sealed as the web
// server seals it, or plain in an older file). A missing or broken file, an unknown mode, or the
// mode "key" without a valid key read as "disabled". From a thread that may use storage.
CliAccessMode cli_access_get_mode(void);
// Whether `key` is the stored access key.
bool cli_access_key_matches(const char* key);

// The key prompt of a session, in the session's thread (standard output is the session): prints
// "Access key: ", reads a line from `pipe` without echoing it and checks it with `matches`. A
// wrong key prints "Access denied", closes the pipe and throws away unread whatever the peer sent
// after the key, so none of it reaches the shell; false then.
bool cli_socket_ask_key(PipeSide* pipe, bool (*matches)(const char* key));

typedef enum : uint8_t {
    CliKeyAdmitted = 0,
    CliKeyWrong = 1,
    CliKeyBackedOff = 2,
} CliKeyOutcome;

// The key prompt under the per-peer back-off (`peer` the IPv4 address in network order): a peer
// still backed off after wrong keys gets "Access denied" without a prompt (the pipe closed, what
// it sent thrown away, no key read); otherwise the prompt, and a wrong key lengthens the peer's
// back-off while the right one clears it. Times are the kernel's ticks.
CliKeyOutcome cli_socket_ask_key_with_backoff(PipeSide* pipe, uint32_t peer,
                                              bool (*matches)(const char* key));
