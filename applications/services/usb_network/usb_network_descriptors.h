// The USB network function's descriptors: the device, its qualifier, the configuration at each
// speed and its other-speed form, the BOS with the WebUSB and Microsoft OS 2.0 capabilities, the
// Microsoft OS 2.0 descriptor set, the string table and the WebUSB URL descriptor. Pure logic.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Indexes of the string table (UTF-16 strings of at most kUsbStrMaxChars characters).
enum UsbStrDesc : uint8_t {
    UsbStrLang = 0,
    UsbStrManufacturer = 1,
    UsbStrProduct = 2,
    UsbStrSerial = 3,
    UsbStrNcmInterface = 4,
    UsbStrNcmMac = 5,
    UsbStrCount = 6,
};
// The function's interfaces.
enum UsbItf : uint8_t {
    UsbItfNcm = 0,
    UsbItfNcmData = 1,
    UsbItfCount = 2,
};
// The vendor codes the BOS names for its capabilities.
enum UsbVendorReq : uint8_t {
    UsbVendorReqWebUsb = 1,
    UsbVendorReqMsos20 = 2,
};

constexpr size_t kUsbStrMaxChars = 32;
constexpr size_t kUsbConfigurationSize = 94;
constexpr size_t kUsbBosSize = 64;
constexpr size_t kUsbMsos20SetSize = 178;
// The text of the WebUSB URL descriptor is at most this long (its length byte).
constexpr size_t kUsbUrlMaxText = 252;

const uint8_t* usb_network_descriptor_device(void);
const uint8_t* usb_network_descriptor_qualifier(void);
// The configuration for a bus at high speed (bulk packets of 512 bytes) or full speed (64).
const uint8_t* usb_network_descriptor_configuration(bool high_speed);
const uint8_t* usb_network_descriptor_bos(void);
const uint8_t* usb_network_descriptor_msos20_set(void);

// The other speed's configuration with descriptor type 7, into `out` (kUsbConfigurationSize).
void usb_network_descriptor_other_speed(bool bus_high_speed, uint8_t* out);

// The string descriptor `index` into `out` (33 units: the header, then up to 32 characters cut
// from `text`, widened byte by byte); index 0 is the language list and ignores `text`. Returns
// the number of characters.
size_t usb_network_descriptor_string(uint8_t index, const char* text, uint16_t* out);

// Lower-case (or upper-case) hex text of `size` bytes into `out` (2 * size + 1 bytes).
void usb_network_hex_text(const uint8_t* bytes, size_t size, bool upper, char* out);

// The WebUSB URL descriptor for "http://<hostname>.local" into `out`; returns its length, 0
// when the text would be longer than kUsbUrlMaxText or `capacity` is too small.
size_t usb_network_url_descriptor(const char* hostname, uint8_t* out, size_t capacity);
