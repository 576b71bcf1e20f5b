// The USB network function's descriptors (see usb_network_descriptors.h).
#include "usb_network_descriptors.h"

#include <string.h>

#include <tusb.h>

#ifndef VESK_USB_VENDOR_ID
#error "the build gives the USB vendor id (VESK_USB_VENDOR_ID)"
#endif
#ifndef VESK_USB_PRODUCT_ID
#error "the build gives the USB product id (VESK_USB_PRODUCT_ID)"
#endif

namespace {

// Endpoint 1 IN carries notifications and endpoint 2 OUT and IN carry data; bit 7 set marks an IN
// endpoint.
constexpr uint8_t kEpNotif = 0x81;
constexpr uint8_t kEpOut = 0x02;
constexpr uint8_t kEpIn = 0x82;
// The IP MTU of 1500 plus the 14-byte Ethernet header.
constexpr uint16_t kMaxSegment = 1514;

// The class codes declare an interface association, which groups the NCM function's two
// interfaces. The string indexes point into the header's string table.
constexpr tusb_desc_device_t kDevice = {
    .bLength = sizeof(tusb_desc_device_t),
    .bDescriptorType = TUSB_DESC_DEVICE,
    .bcdUSB = 0x0210,
    .bDeviceClass = TUSB_CLASS_MISC,
    .bDeviceSubClass = MISC_SUBCLASS_COMMON,
    .bDeviceProtocol = MISC_PROTOCOL_IAD,
    .bMaxPacketSize0 = 64,
    .idVendor = VESK_USB_VENDOR_ID,
    .idProduct = VESK_USB_PRODUCT_ID,
    .bcdDevice = 0x0101,
    .iManufacturer = UsbStrManufacturer,
    .iProduct = UsbStrProduct,
    .iSerialNumber = UsbStrSerial,
    .bNumConfigurations = 1,
};

// Same class codes, packet size and configuration count as kDevice, describing the device at the
// speed it is not running at.
constexpr tusb_desc_device_qualifier_t kQualifier = {
    .bLength = sizeof(tusb_desc_device_qualifier_t),
    .bDescriptorType = TUSB_DESC_DEVICE_QUALIFIER,
    .bcdUSB = 0x0210,
    .bDeviceClass = TUSB_CLASS_MISC,
    .bDeviceSubClass = MISC_SUBCLASS_COMMON,
    .bDeviceProtocol = MISC_PROTOCOL_IAD,
    .bMaxPacketSize0 = 64,
    .bNumConfigurations = 1,
    .bReserved = 0,
};

// This assert and the ones below bind the header's fixed sizes to what the descriptor macros
// produce, so a change on either side fails the build.
constexpr size_t kConfigTotal = TUD_CONFIG_DESC_LEN + TUD_CDC_NCM_DESC_LEN;
static_assert(kConfigTotal == kUsbConfigurationSize);

// Configuration 1 has both interfaces, no string, no extra attributes and 500 mA, followed by the
// NCM function. Only the bulk packet size differs between the two speeds.
#define USB_NETWORK_CONFIGURATION(_epsize)                                                        \
    TUD_CONFIG_DESCRIPTOR(1, UsbItfCount, 0, kConfigTotal, 0, 500),                               \
        TUD_CDC_NCM_DESCRIPTOR(UsbItfNcm, UsbStrNcmInterface, UsbStrNcmMac, kEpNotif, 64, kEpOut, \
                               kEpIn, _epsize, kMaxSegment)

constexpr uint8_t kConfigFullSpeed[] = {USB_NETWORK_CONFIGURATION(64)};
constexpr uint8_t kConfigHighSpeed[] = {USB_NETWORK_CONFIGURATION(512)};
static_assert(sizeof kConfigFullSpeed == kUsbConfigurationSize);
static_assert(sizeof kConfigHighSpeed == kUsbConfigurationSize);

constexpr size_t kBosTotal = TUD_BOS_DESC_LEN + TUD_BOS_WEBUSB_DESC_LEN +
                             TUD_BOS_MICROSOFT_OS_DESC_LEN + TUD_BOS_USB20_EXTENSION_DESC_LEN;
constexpr uint8_t kBos[] = {
    TUD_BOS_DESCRIPTOR(kBosTotal, 3),
    TUD_BOS_WEBUSB_DESCRIPTOR(UsbVendorReqWebUsb, 1),
    TUD_BOS_MS_OS_20_DESCRIPTOR(kUsbMsos20SetSize, UsbVendorReqMsos20),
    TUD_BOS_USB20_EXTENSION_DESCRIPTOR(0),
};
static_assert(sizeof kBos == kUsbBosSize);

// The Microsoft OS 2.0 descriptor set, put together at compile time (its names in UTF-16LE).
struct Msos20Set {
    uint8_t bytes[kUsbMsos20SetSize];
    // Bytes written so far; the assert after kMsos20Set checks that it ends at exactly
    // kUsbMsos20SetSize.
    size_t size;
};

// Runs as a constant expression, so writing past `bytes` is not a constant expression and an
// overlong set fails the build.
constexpr Msos20Set make_msos20_set() {
    Msos20Set set{};
    auto u8 = [&set](uint8_t v) { set.bytes[set.size++] = v; };
    // Low byte first, as in every multi-byte field of the set.
    auto u16 = [&u8](uint16_t v) {
        u8(static_cast<uint8_t>(v));
        u8(static_cast<uint8_t>(v >> 8));
    };
    // Widens each byte to one UTF-16 unit and adds a zero unit. sizeof counts the terminator, so 2
    // * sizeof is exactly the number of bytes written.
    auto wide = [&u16](const char* text) {
        for (; *text != '\0'; ++text) u16(static_cast<uint8_t>(*text));
        u16(0);
    };
    constexpr char kName[] = "DeviceInterfaceGUIDs";
    // The GUID as given: a host driver may match it.
    constexpr char kGuid[] = "{12345678-0D08-43FD-8B3E-127CA8AFFF9D}";
    // Set header: Windows 8.1 and later, the whole set's length.
    u16(0x000A);
    u16(MS_OS_20_SET_HEADER_DESCRIPTOR);
    u16(0x0000);
    u16(0x0603);
    u16(kUsbMsos20SetSize);
    // Configuration subset: configuration 0 (the first), its length.
    u16(0x0008);
    u16(MS_OS_20_SUBSET_HEADER_CONFIGURATION);
    u8(0);
    u8(0);
    // The set's total less its 10-byte header: 178 - 10 = 168.
    u16(kUsbMsos20SetSize - 0x0A);
    // Function subset: from interface 0, its length.
    u16(0x0008);
    u16(MS_OS_20_SUBSET_HEADER_FUNCTION);
    u8(UsbItfNcm);
    u8(0);
    // 178 - 10 - 8 = 160, which is everything after the configuration subset header.
    u16(kUsbMsos20SetSize - 0x0A - 0x08);
    // Compatible id "WINNCM", empty sub-compatible id.
    u16(0x0014);
    u16(MS_OS_20_FEATURE_COMPATBLE_ID);
    constexpr char kCompatible[8] = {'W', 'I', 'N', 'N', 'C', 'M'};
    for (char c : kCompatible) u8(static_cast<uint8_t>(c));
    // Eight zero bytes for the sub-compatible id. kCompatible's two unnamed places are zero too,
    // which pads the id to 8 bytes.
    for (int i = 0; i < 8; ++i) u8(0);
    // Registry property: REG_MULTI_SZ "DeviceInterfaceGUIDs" = the interface GUID (a list of one
    // text, so two terminators).
    u16(static_cast<uint16_t>(10 + 2 * sizeof kName + 2 * (sizeof kGuid + 1)));
    u16(MS_OS_20_FEATURE_REG_PROPERTY);
    u16(0x0007);
    u16(2 * sizeof kName);
    wide(kName);
    u16(2 * (sizeof kGuid + 1));
    wide(kGuid);
    u16(0);
    return set;
}

constexpr Msos20Set kMsos20Set = make_msos20_set();
static_assert(kMsos20Set.size == kUsbMsos20SetSize);

}  // namespace

const uint8_t* usb_network_descriptor_device(void) {
    return reinterpret_cast<const uint8_t*>(&kDevice);
}

const uint8_t* usb_network_descriptor_qualifier(void) {
    return reinterpret_cast<const uint8_t*>(&kQualifier);
}

const uint8_t* usb_network_descriptor_configuration(bool high_speed) {
    return high_speed ? kConfigHighSpeed : kConfigFullSpeed;
}

const uint8_t* usb_network_descriptor_bos(void) {
    return kBos;
}

const uint8_t* usb_network_descriptor_msos20_set(void) {
    return kMsos20Set.bytes;
}

// Copies the configuration for the speed the bus is not running at and changes only its second
// byte, the descriptor type. Everything else, the lengths included, is identical.
void usb_network_descriptor_other_speed(bool bus_high_speed, uint8_t* out) {
    memcpy(out, bus_high_speed ? kConfigFullSpeed : kConfigHighSpeed, kUsbConfigurationSize);
    out[1] = TUSB_DESC_OTHER_SPEED_CONFIG;
}

// out[0] holds the byte length in its low byte and the string type in its high byte, so a
// 5-character text gives a length of 12. Bytes above 0x7F are widened one by one and not decoded.
size_t usb_network_descriptor_string(uint8_t index, const char* text, uint16_t* out) {
    size_t chars = 0;
    if (index == UsbStrLang) {
        // A single language, US English.
        out[1] = 0x0409;
        chars = 1;
    } else {
        while (chars < kUsbStrMaxChars && text[chars] != '\0') {
            out[1 + chars] = static_cast<uint8_t>(text[chars]);
            ++chars;
        }
    }
    out[0] = static_cast<uint16_t>((TUSB_DESC_STRING << 8) | (2 * chars + 2));
    return chars;
}

void usb_network_hex_text(const uint8_t* bytes, size_t size, bool upper, char* out) {
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[bytes[i] >> 4];
        out[2 * i + 1] = digits[bytes[i] & 0x0f];
    }
    out[2 * size] = '\0';
}

// The descriptor is a length byte, the string type, a scheme byte, then the text with no
// terminator. For "vornbar" the text is 13 characters and the descriptor 16 bytes. The limit of
// 252 keeps the length within 255, so it fits its byte.
size_t usb_network_url_descriptor(const char* hostname, uint8_t* out, size_t capacity) {
    static constexpr char kSuffix[] = ".local";
    const size_t name = strlen(hostname);
    const size_t text = name + sizeof kSuffix - 1;
    const size_t length = 3 + text;
    if (text > kUsbUrlMaxText || length > capacity) return 0;
    out[0] = static_cast<uint8_t>(length);
    out[1] = TUSB_DESC_STRING;
    out[2] = 0;  // "http://"
    memcpy(out + 3, hostname, name);
    memcpy(out + 3 + name, kSuffix, sizeof kSuffix - 1);
    return length;
}
