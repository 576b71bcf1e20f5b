// Building blocks of descriptors as byte lists, for constant arrays: the configuration header,
// the CDC NCM function, the BOS header and its WebUSB and Microsoft OS 2.0 platform capabilities,
// and the Microsoft OS 2.0 descriptor set's codes.
#pragma once

#include "tusb_types.h"

// CDC codes of the NCM function.
#define CDC_COMM_SUBCLASS_NETWORK_CONTROL_MODEL 0x0D
#define CDC_FUNC_DESC_HEADER 0x00
#define CDC_FUNC_DESC_UNION 0x06
#define CDC_FUNC_DESC_ETHERNET_NETWORKING 0x0F
#define CDC_FUNC_DESC_NCM 0x1A
#define NCM_DATA_PROTOCOL_NETWORK_TRANSFER_BLOCK 0x01

#define TUD_CONFIG_DESC_LEN 9
// Configuration header: number, interfaces, string index, total length, attributes (bus powered
// is bit 7, always set), the current drawn in mA.
#define TUD_CONFIG_DESCRIPTOR(config_num, _itfcount, _stridx, _total_len, _attribute, _power_ma) \
    9, TUSB_DESC_CONFIGURATION, U16_TO_U8S_LE(_total_len), _itfcount, config_num, _stridx,       \
        TU_BIT(7) | (_attribute), (_power_ma) / 2

#define TUD_CDC_NCM_DESC_LEN (8 + 9 + 5 + 5 + 13 + 6 + 7 + 9 + 9 + 7 + 7)
// The NCM function: interface association, the communication interface with its functional
// descriptors and notification endpoint (interval 10), the data interface's alternate 0 without
// endpoints and alternate 1 with the bulk IN and OUT endpoints.
#define TUD_CDC_NCM_DESCRIPTOR(_itfnum, _desc_stridx, _mac_stridx, _ep_notif, _ep_notif_size,      \
                               _epout, _epin, _epsize, _maxsegmentsize)                            \
    8, TUSB_DESC_INTERFACE_ASSOCIATION, _itfnum, 2, TUSB_CLASS_CDC,                                \
        CDC_COMM_SUBCLASS_NETWORK_CONTROL_MODEL, 0, 0, 9, TUSB_DESC_INTERFACE, _itfnum, 0, 1,      \
        TUSB_CLASS_CDC, CDC_COMM_SUBCLASS_NETWORK_CONTROL_MODEL, 0, _desc_stridx, 5,               \
        TUSB_DESC_CS_INTERFACE, CDC_FUNC_DESC_HEADER, U16_TO_U8S_LE(0x0110), 5,                    \
        TUSB_DESC_CS_INTERFACE, CDC_FUNC_DESC_UNION, _itfnum, (uint8_t)((_itfnum) + 1), 13,        \
        TUSB_DESC_CS_INTERFACE, CDC_FUNC_DESC_ETHERNET_NETWORKING, _mac_stridx, 0, 0, 0, 0,        \
        U16_TO_U8S_LE(_maxsegmentsize), U16_TO_U8S_LE(0), 0, 6, TUSB_DESC_CS_INTERFACE,            \
        CDC_FUNC_DESC_NCM, U16_TO_U8S_LE(0x0100), 0, 7, TUSB_DESC_ENDPOINT, _ep_notif,             \
        TUSB_XFER_INTERRUPT, U16_TO_U8S_LE(_ep_notif_size), 10, 9, TUSB_DESC_INTERFACE,            \
        (uint8_t)((_itfnum) + 1), 0, 0, TUSB_CLASS_CDC_DATA, 0,                                    \
        NCM_DATA_PROTOCOL_NETWORK_TRANSFER_BLOCK, 0, 9, TUSB_DESC_INTERFACE,                       \
        (uint8_t)((_itfnum) + 1), 1, 2, TUSB_CLASS_CDC_DATA, 0,                                    \
        NCM_DATA_PROTOCOL_NETWORK_TRANSFER_BLOCK, 0, 7, TUSB_DESC_ENDPOINT, _epin, TUSB_XFER_BULK, \
        U16_TO_U8S_LE(_epsize), 0, 7, TUSB_DESC_ENDPOINT, _epout, TUSB_XFER_BULK,                  \
        U16_TO_U8S_LE(_epsize), 0

#define TUD_BOS_DESC_LEN 5
#define TUD_BOS_DESCRIPTOR(_total_len, _caps_num) \
    TUD_BOS_DESC_LEN, TUSB_DESC_BOS, U16_TO_U8S_LE(_total_len), _caps_num

// WebUSB platform capability (UUID 3408B638-09A9-47A0-8BFD-A0768815B665), version 1.00.
#define TUD_BOS_WEBUSB_UUID \
    0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B, 0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65
#define TUD_BOS_WEBUSB_DESC_LEN 24
#define TUD_BOS_WEBUSB_DESCRIPTOR(_vendor_code, _ipage)                                     \
    TUD_BOS_WEBUSB_DESC_LEN, TUSB_DESC_DEVICE_CAPABILITY, DEVICE_CAPABILITY_PLATFORM, 0x00, \
        TUD_BOS_WEBUSB_UUID, U16_TO_U8S_LE(0x0100), _vendor_code, _ipage

// Microsoft OS 2.0 platform capability (UUID D8DD60DF-4589-4CC7-9CD2-659D9E648A9F), for
// Windows 8.1 (0x06030000) on, without alternate enumeration.
#define TUD_BOS_MS_OS_20_UUID \
    0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C, 0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F
#define TUD_BOS_MICROSOFT_OS_DESC_LEN 28
#define TUD_BOS_MS_OS_20_DESCRIPTOR(_desc_set_len, _vendor_code)                                  \
    TUD_BOS_MICROSOFT_OS_DESC_LEN, TUSB_DESC_DEVICE_CAPABILITY, DEVICE_CAPABILITY_PLATFORM, 0x00, \
        TUD_BOS_MS_OS_20_UUID, U32_TO_U8S_LE(0x06030000), U16_TO_U8S_LE(_desc_set_len),           \
        _vendor_code, 0

// The USB 2.0 extension capability (bmAttributes 0: no link power management).
#define TUD_BOS_USB20_EXTENSION_DESC_LEN 7
#define TUD_BOS_USB20_EXTENSION_DESCRIPTOR(_attributes)            \
    TUD_BOS_USB20_EXTENSION_DESC_LEN, TUSB_DESC_DEVICE_CAPABILITY, \
        DEVICE_CAPABILITY_USB20_EXTENSION, U32_TO_U8S_LE(_attributes)

// The Microsoft OS 2.0 descriptor set's codes.
enum {
    MS_OS_20_SET_HEADER_DESCRIPTOR = 0x00,
    MS_OS_20_SUBSET_HEADER_CONFIGURATION = 0x01,
    MS_OS_20_SUBSET_HEADER_FUNCTION = 0x02,
    MS_OS_20_FEATURE_COMPATBLE_ID = 0x03,
    MS_OS_20_FEATURE_REG_PROPERTY = 0x04,
};
// The request index that asks for the Microsoft OS 2.0 descriptor set.
#define MS_OS_20_DESCRIPTOR_INDEX 7
