// The texts of the about application's pages. Captions are grey and values white, by the
// label's inline recolouring: "#888888 " opens a grey span and "#" closes it.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/vesk_string.h>

typedef struct {
    const char* device_name;
    const uint8_t* uid;
    size_t uid_size;
    uint8_t hw_version;
    uint8_t hw_target;
    uint8_t hw_body;
    uint8_t hw_connect;
    const uint8_t* usb_mac;  // 6 bytes
} AboutGeneralInfo;

typedef struct {
    const char* version;
    const char* branch;
    const char* commit;
    const char* build_date;
    uint64_t uptime_s;
} AboutFirmwareInfo;

// `text` with every "#" doubled, so the label shows it instead of taking it as a colour mark.
void about_escape_recolor(VeskString* out, const char* text);
// The unique ID as lower-case hex pairs, a line break after the ninth byte.
void about_format_uid(VeskString* out, const uint8_t* uid, size_t size);
// "<version>.F<target>B<body>C<connect>".
void about_format_hw_version(VeskString* out, uint8_t version, uint8_t target, uint8_t body,
                             uint8_t connect);
// "<days>d <hh>h <mm>m" of whole seconds.
void about_format_uptime(VeskString* out, uint64_t seconds);

void about_general_text(VeskString* out, const AboutGeneralInfo* info);
void about_firmware_text(VeskString* out, const AboutFirmwareInfo* info);
void about_compliance_info_text(VeskString* out, const char* fcc_id, const char* ic_id);
void about_compliance_message_text(VeskString* out, const char* certificates_url);
