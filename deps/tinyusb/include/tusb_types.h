// The USB 2.0 types the device stack and its users share: speeds, descriptor and request codes,
// the standard descriptors' layouts, the control request and the class codes of the NCM function.
#pragma once

#include <stddef.h>
#include <stdint.h>

// Holds the USB 2.0 building blocks that descriptors and requests share. Macros split multi-byte
// values into little-endian byte lists, and enums give speeds, transfer types, and descriptor,
// request and class codes. Packed structs match the standard descriptors and the set-up packet
// byte for byte, and small helpers split an endpoint address into its number and direction. The
// static_asserts pin each checked struct to its wire size, so a field added or reordered breaks
// the build.
#define TU_ATTR_PACKED __attribute__((packed))
#define TU_BIT(n) (1u << (n))
#define TU_U16_HIGH(u16) ((uint8_t)(((u16) >> 8) & 0x00ff))
#define TU_U16_LOW(u16) ((uint8_t)((u16)&0x00ff))
// Expands to two comma-separated bytes, low first, for byte-list initializers: 0x0110 gives 0x10,
// 0x01.
#define U16_TO_U8S_LE(u16) TU_U16_LOW(u16), TU_U16_HIGH(u16)
#define TU_U32_BYTE3(u32) ((uint8_t)((((uint32_t)u32) >> 24) & 0x000000ff))
#define TU_U32_BYTE2(u32) ((uint8_t)((((uint32_t)u32) >> 16) & 0x000000ff))
#define TU_U32_BYTE1(u32) ((uint8_t)((((uint32_t)u32) >> 8) & 0x000000ff))
#define TU_U32_BYTE0(u32) ((uint8_t)(((uint32_t)u32) & 0x000000ff))
// Four bytes, lowest first: 0x06030000 gives 0x00, 0x00, 0x03, 0x06.
#define U32_TO_U8S_LE(u32) \
    TU_U32_BYTE0(u32), TU_U32_BYTE1(u32), TU_U32_BYTE2(u32), TU_U32_BYTE3(u32)
// The chosen argument is evaluated twice, so arguments with side effects must not be passed.
#define TU_MIN(a, b) (((a) < (b)) ? (a) : (b))

typedef enum {
    TUSB_SPEED_FULL = 0,
    TUSB_SPEED_LOW = 1,
    TUSB_SPEED_HIGH = 2,
    TUSB_SPEED_AUTO = 0x80,
    TUSB_SPEED_INVALID = 0xff,
} tusb_speed_t;

typedef enum {
    TUSB_ROLE_INVALID = 0,
    TUSB_ROLE_DEVICE = 1,
    TUSB_ROLE_HOST = 2,
} tusb_role_t;

typedef enum {
    TUSB_XFER_CONTROL = 0,
    TUSB_XFER_ISOCHRONOUS = 1,
    TUSB_XFER_BULK = 2,
    // These are the values of the two low bits of an endpoint's bmAttributes.
    TUSB_XFER_INTERRUPT = 3,
} tusb_xfer_type_t;

typedef enum {
    TUSB_DIR_OUT = 0,
    TUSB_DIR_IN = 1,
    // This is the bit of an endpoint address that marks an IN endpoint.
    TUSB_DIR_IN_MASK = 0x80,
} tusb_dir_t;

typedef enum {
    TUSB_DESC_DEVICE = 0x01,
    TUSB_DESC_CONFIGURATION = 0x02,
    TUSB_DESC_STRING = 0x03,
    TUSB_DESC_INTERFACE = 0x04,
    TUSB_DESC_ENDPOINT = 0x05,
    TUSB_DESC_DEVICE_QUALIFIER = 0x06,
    TUSB_DESC_OTHER_SPEED_CONFIG = 0x07,
    TUSB_DESC_INTERFACE_POWER = 0x08,
    TUSB_DESC_OTG = 0x09,
    TUSB_DESC_DEBUG = 0x0A,
    TUSB_DESC_INTERFACE_ASSOCIATION = 0x0B,
    TUSB_DESC_BOS = 0x0F,
    TUSB_DESC_DEVICE_CAPABILITY = 0x10,
    TUSB_DESC_CS_INTERFACE = 0x24,
    TUSB_DESC_CS_ENDPOINT = 0x25,
} tusb_desc_type_t;

typedef enum {
    DEVICE_CAPABILITY_USB20_EXTENSION = 0x02,
    DEVICE_CAPABILITY_PLATFORM = 0x05,
} device_capability_type_t;

typedef enum {
    TUSB_REQ_GET_STATUS = 0,
    TUSB_REQ_CLEAR_FEATURE = 1,
    TUSB_REQ_SET_FEATURE = 3,
    TUSB_REQ_SET_ADDRESS = 5,
    TUSB_REQ_GET_DESCRIPTOR = 6,
    TUSB_REQ_SET_DESCRIPTOR = 7,
    TUSB_REQ_GET_CONFIGURATION = 8,
    TUSB_REQ_SET_CONFIGURATION = 9,
    TUSB_REQ_GET_INTERFACE = 10,
    TUSB_REQ_SET_INTERFACE = 11,
} tusb_request_code_t;

typedef enum {
    TUSB_REQ_TYPE_STANDARD = 0,
    TUSB_REQ_TYPE_CLASS = 1,
    TUSB_REQ_TYPE_VENDOR = 2,
    TUSB_REQ_TYPE_INVALID = 3,
} tusb_request_type_t;

typedef enum {
    TUSB_REQ_RCPT_DEVICE = 0,
    TUSB_REQ_RCPT_INTERFACE = 1,
    TUSB_REQ_RCPT_ENDPOINT = 2,
    TUSB_REQ_RCPT_OTHER = 3,
} tusb_request_recipient_t;

typedef enum {
    TUSB_CLASS_MISC = 0xEF,
    TUSB_CLASS_CDC = 0x02,
    TUSB_CLASS_CDC_DATA = 0x0A,
} tusb_class_code_t;

typedef enum {
    MISC_SUBCLASS_COMMON = 2,
} misc_subclass_type_t;

typedef enum {
    MISC_PROTOCOL_IAD = 1,
} misc_protocol_type_t;

typedef enum {
    // These are bits 5 and 6 of bmAttributes; TUD_CONFIG_DESCRIPTOR always adds bit 7 itself.
    TUSB_DESC_CONFIG_ATT_REMOTE_WAKEUP = TU_BIT(5),
    TUSB_DESC_CONFIG_ATT_SELF_POWERED = TU_BIT(6),
} tusb_desc_config_att_t;

// The stages of a control transfer, as a handler of control requests sees them.
enum {
    CONTROL_STAGE_IDLE = 0,
    CONTROL_STAGE_SETUP = 1,
    CONTROL_STAGE_DATA = 2,
    CONTROL_STAGE_ACK = 3,
};

// Packed so that its 8 bytes overlay a set-up packet, which the static_assert after it checks.
typedef struct TU_ATTR_PACKED {
    union {
        struct TU_ATTR_PACKED {
            // GCC and Clang fill bit-fields from the low bit on little-endian targets, so
            // recipient is bits 0 to 4, type is bits 5 and 6, and direction is bit 7 of
            // bmRequestType.
            uint8_t recipient : 5;
            uint8_t type : 2;
            uint8_t direction : 1;
        } bmRequestType_bit;
        uint8_t bmRequestType;
    };
    uint8_t bRequest;
    // These fields are read in the CPU's byte order, which matches the little-endian packet as it
    // stands only on a little-endian CPU.
    uint16_t wValue;
    uint16_t wIndex;
    uint16_t wLength;
} tusb_control_request_t;
static_assert(sizeof(tusb_control_request_t) == 8, "the set-up packet is 8 bytes");

typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint16_t idVendor;
    uint16_t idProduct;
    uint16_t bcdDevice;
    uint8_t iManufacturer;
    uint8_t iProduct;
    uint8_t iSerialNumber;
    uint8_t bNumConfigurations;
} tusb_desc_device_t;
static_assert(sizeof(tusb_desc_device_t) == 18, "the device descriptor is 18 bytes");

// This is the device descriptor without the IDs and string indexes, describing the device at its
// other speed.
typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t bcdUSB;
    uint8_t bDeviceClass;
    uint8_t bDeviceSubClass;
    uint8_t bDeviceProtocol;
    uint8_t bMaxPacketSize0;
    uint8_t bNumConfigurations;
    uint8_t bReserved;
} tusb_desc_device_qualifier_t;
static_assert(sizeof(tusb_desc_device_qualifier_t) == 10, "the qualifier is 10 bytes");

typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint16_t wTotalLength;
    uint8_t bNumInterfaces;
    uint8_t bConfigurationValue;
    uint8_t iConfiguration;
    uint8_t bmAttributes;
    uint8_t bMaxPower;
} tusb_desc_configuration_t;
static_assert(sizeof(tusb_desc_configuration_t) == 9, "the configuration header is 9 bytes");

typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bInterfaceNumber;
    uint8_t bAlternateSetting;
    uint8_t bNumEndpoints;
    uint8_t bInterfaceClass;
    uint8_t bInterfaceSubClass;
    uint8_t bInterfaceProtocol;
    uint8_t iInterface;
} tusb_desc_interface_t;

typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bEndpointAddress;
    uint8_t bmAttributes;
    uint16_t wMaxPacketSize;
    uint8_t bInterval;
} tusb_desc_endpoint_t;

// The WebUSB URL descriptor: a scheme code (0 "http://", 1 "https://") and the rest of the URL.
typedef struct TU_ATTR_PACKED {
    uint8_t bLength;
    uint8_t bDescriptorType;
    uint8_t bScheme;
    // A flexible array: sizeof counts only the three fixed bytes, and the URL's bytes follow them
    // in the same buffer.
    char url[];
} tusb_desc_webusb_url_t;

// For example, 0x81 gives endpoint 1.
static inline uint8_t tu_edpt_number(uint8_t addr) {
    return (uint8_t)(addr & 0x7f);
}
// For example, 0x81 is IN and 0x01 is OUT.
static inline tusb_dir_t tu_edpt_dir(uint8_t addr) {
    return (addr & TUSB_DIR_IN_MASK) ? TUSB_DIR_IN : TUSB_DIR_OUT;
}
// tu_edpt_addr(1, TUSB_DIR_IN) gives 0x81, and any nonzero dir counts as IN.
static inline uint8_t tu_edpt_addr(uint8_t num, uint8_t dir) {
    return (uint8_t)(num | (dir ? TUSB_DIR_IN_MASK : 0));
}
