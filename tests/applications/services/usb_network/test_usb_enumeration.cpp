// The simulated USB host enumerates the device at high and at full speed (with a detach and an
// attach between), and every answer is compared byte for byte with the function's published
// values: descriptors, strings, the BOS and the Microsoft OS 2.0 set, the WebUSB URL, the
// requests the device refuses, and the NTB parameters.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "usb_board_support.h"

namespace {

using Bytes = std::vector<uint8_t>;

// One answer the simulated host should see, in request order: the entry's name, whether the device
// stalled the request, and the bytes it returned (empty for stalls and for requests without a data
// stage).
struct Answer {
    const char* name;
    bool stalled;
    Bytes data;
};

// Takes the left operand by value, so `x + y` builds a new vector and leaves both inputs
// unchanged; this lets descriptors be assembled from pieces.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Puts each char in the low byte with a zero high byte, e.g. "ab" gives 61 00 62 00, which is
// UTF-16LE for ASCII text.
Bytes utf16(const std::string& text) {
    Bytes b;
    for (char c : text) {
        b.push_back(static_cast<uint8_t>(c));
        b.push_back(0);
    }
    return b;
}

// Length byte is the two header bytes plus two per character, type 3 is a string descriptor:
// "Morlund" (7 characters) gives {16, 3} and 14 bytes of text.
Bytes string_descriptor(const std::string& text) {
    return Bytes{static_cast<uint8_t>(2 + 2 * text.size()), 3} + utf16(text);
}

// Two digits per byte, high nibble first: 0xAB gives "ab" or "AB", so 12 bytes give 24 characters.
std::string hex(const uint8_t* bytes, size_t size, bool upper) {
    std::string s;
    const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    for (size_t i = 0; i < size; ++i) {
        s += digits[bytes[i] >> 4];
        s += digits[bytes[i] & 15];
    }
    return s;
}

// The 18-byte device descriptor; vendor and product ids are split low byte first, as USB stores
// 16-bit fields little-endian.
const Bytes kDevice = {0x12,
                       0x01,
                       0x10,
                       0x02,
                       0xEF,
                       0x02,
                       0x01,
                       0x40,
                       VESK_USB_VENDOR_ID & 0xff,
                       VESK_USB_VENDOR_ID >> 8,
                       VESK_USB_PRODUCT_ID & 0xff,
                       VESK_USB_PRODUCT_ID >> 8,
                       0x01,
                       0x01,
                       0x01,
                       0x02,
                       0x03,
                       0x01};

// `type` is 0x02 for the configuration or 0x07 for the other-speed configuration. `bulk` is the
// bulk endpoints' packet size, split little-endian: 512 gives lo 0x00 and hi 0x02. The total
// length 94 is 9+8+9+5+5+13+6+7+9+9+7+7, the sum of every descriptor below.
Bytes configuration(uint8_t type, uint16_t bulk) {
    const uint8_t lo = bulk & 0xff, hi = bulk >> 8;
    return {0x09, type, 94, 0, 0x02, 0x01, 0x00, 0x80, 250,
            // interface association: interfaces 0-1, CDC, NCM
            0x08, 0x0B, 0x00, 0x02, 0x02, 0x0D, 0x00, 0x00,
            // interface 0: NCM control, 1 endpoint, string 4
            0x09, 0x04, 0x00, 0x00, 0x01, 0x02, 0x0D, 0x00, 0x04,
            // CDC header 1.10, union 0 -> 1
            0x05, 0x24, 0x00, 0x10, 0x01, 0x05, 0x24, 0x06, 0x00, 0x01,
            // Ethernet networking: MAC string 5, no statistics, segment 1514, no filters
            0x0D, 0x24, 0x0F, 0x05, 0, 0, 0, 0, 0xEA, 0x05, 0, 0, 0,
            // NCM 1.00, no network capabilities
            0x06, 0x24, 0x1A, 0x00, 0x01, 0x00,
            // notification endpoint 0x81, interrupt, 64 bytes, interval 10
            0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 10,
            // data interface: alternate 0 without endpoints, alternate 1 with two
            0x09, 0x04, 0x01, 0x00, 0x00, 0x0A, 0x00, 0x01, 0x00, 0x09, 0x04, 0x01, 0x01, 0x02,
            0x0A, 0x00, 0x01, 0x00, 0x07, 0x05, 0x82, 0x02, lo, hi, 0x00, 0x07, 0x05, 0x02, 0x02,
            lo, hi, 0x00};
}

// Total length 64 is the 5-byte header plus the 24-, 28- and 7-byte capabilities; the host first
// reads only those 5 bytes to learn it.
const Bytes kBos = {0x05, 0x0F, 64, 0x00, 0x03,
                    // WebUSB: its UUID, version 1.00, vendor code 1, landing page 1
                    24, 0x10, 0x05, 0x00, 0x38, 0xB6, 0x08, 0x34, 0xA9, 0x09, 0xA0, 0x47, 0x8B,
                    0xFD, 0xA0, 0x76, 0x88, 0x15, 0xB6, 0x65, 0x00, 0x01, 0x01, 0x01,
                    // Microsoft OS 2.0: its UUID, Windows 0x06030000, set length 178, vendor code 2
                    28, 0x10, 0x05, 0x00, 0xDF, 0x60, 0xDD, 0xD8, 0x89, 0x45, 0xC7, 0x4C, 0x9C,
                    0xD2, 0x65, 0x9D, 0x9E, 0x64, 0x8A, 0x9F, 0x00, 0x00, 0x03, 0x06, 178, 0x00,
                    0x02, 0x00,
                    // USB 2.0 extension, no attributes
                    0x07, 0x10, 0x02, 0x00, 0x00, 0x00, 0x00};

// Lengths nest up to 178: the property is 8 header bytes + name 42 ("DeviceInterfaceGUIDs", 20
// characters × 2 + 2-byte terminator) + 2 length bytes + GUID 80 (38 characters × 2 + a 4-byte
// double terminator) = 132. The compatible ID adds 20, the function subset header 8 (160 =
// 8+20+132), and the configuration subset header 8 (168). The set header adds 10.
Bytes msos20_set() {
    const Bytes name = utf16("DeviceInterfaceGUIDs") + Bytes{0, 0};
    const Bytes guid = utf16("{12345678-0D08-43FD-8B3E-127CA8AFFF9D}") + Bytes{0, 0, 0, 0};
    const Bytes property =
        Bytes{132, 0, 0x04, 0x00, 0x07, 0x00, 42, 0} + name + Bytes{80, 0} + guid;
    const Bytes compatible =
        Bytes{20, 0, 0x03, 0x00, 'W', 'I', 'N', 'N', 'C', 'M', 0, 0} + Bytes(8, 0);
    return Bytes{10, 0, 0x00, 0x00, 0x00, 0x00, 0x03, 0x06, 178, 0} +
           Bytes{8, 0, 0x01, 0x00, 0, 0, 168, 0} + Bytes{8, 0, 0x02, 0x00, 0, 0, 160, 0} +
           compatible + property;
}

// Length 16 is the 3-byte header plus the 13 characters of the host name.
const Bytes kUrl = {16,  0x03, 0x00, 'v', 'o', 'r', 'n', 'b',
                    'a', 'r',  '.',  'l', 'o', 'c', 'a', 'l'};

// dwNtbInMaxSize 4096 (blocks towards the computer), dwNtbOutMaxSize 3200.
const Bytes kNtbParameters = {28, 0, 0x01, 0x00, 0x00, 0x10, 0x00, 0x00, 4, 0, 0, 0, 4,  0,
                              0,  0, 0x80, 0x0C, 0x00, 0x00, 4,    0,    0, 0, 4, 0, 64, 0};

// Builds the answers in the order the host model asks. At high speed the configuration has
// 512-byte bulk packets and the other-speed one 64; at full speed they swap. The serial and MAC
// strings come from the same HAL calls the firmware uses, so these entries follow whatever id the
// board reports.
std::vector<Answer> expected(bool high_speed) {
    const uint8_t* uid = vesk_hal_version_uid();
    const std::string serial = hex(uid, 12, false);
    const std::string mac = hex(vesk_hal_version_get_usb_mac(), 6, true);
    const Bytes config = configuration(0x02, high_speed ? 512 : 64);
    const Bytes other = configuration(0x07, high_speed ? 64 : 512);
    return {
        {"device (first 64)", false, kDevice},
        {"SET_ADDRESS", false, {}},
        {"device", false, kDevice},
        {"configuration header", false, Bytes(config.begin(), config.begin() + 9)},
        {"configuration", false, config},
        {"device qualifier", false, {0x0A, 0x06, 0x10, 0x02, 0xEF, 0x02, 0x01, 0x40, 0x01, 0x00}},
        {"other-speed configuration", false, other},
        {"BOS header", false, Bytes(kBos.begin(), kBos.begin() + 5)},
        {"BOS", false, kBos},
        {"string 0", false, {0x04, 0x03, 0x09, 0x04}},
        {"string 1", false, string_descriptor("Morlund")},
        {"string 2", false, string_descriptor("VORN Bar USB Ethernet")},
        {"string 3", false, string_descriptor(serial)},
        {"string 4", false, string_descriptor("Network Interface")},
        {"string 5", false, string_descriptor(mac)},
        {"string 6", true, {}},
        {"MS OS 2.0 descriptor set", false, msos20_set()},
        {"WebUSB URL", false, kUrl},
        {"MS OS 2.0 vendor code, index 8", true, {}},
        {"vendor request 3", true, {}},
        {"class request to the device", true, {}},
        {"configuration 1", true, {}},
        {"SET_CONFIGURATION 1", false, {}},
        {"GET_NTB_PARAMETERS", false, kNtbParameters},
        {"SET_INTERFACE 1 alternate 1", false, {}},
    };
}

// What the run keeps (copied in model context: the firmware's heap ends with the run).
struct Run {
    // Whether the host reached its running state after the first and after the second attach.
    bool running[2];
    // The host model's dump of answers for each attach, copied out before the run ends.
    std::vector<UsbHostModelDumpEntry> dumps[2];
} g_run;

// ASSERT_EQ returns from this function on a count mismatch, so the loop never indexes past the
// shorter vector.
void compare(const std::vector<UsbHostModelDumpEntry>& dump, const std::vector<Answer>& want) {
    ASSERT_EQ(dump.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(want[i].name);
        EXPECT_EQ(dump[i].name, want[i].name);
        EXPECT_EQ(dump[i].stalled, want[i].stalled);
        EXPECT_EQ(dump[i].data, want[i].data);
    }
}

// `g_run` is global and must be reset so a previous run's results cannot leak in.
void enumerate_twice() {
    g_run = Run{};
    vesk_test::run_firmware(
        [] {
            storage_test::Card card;
            usb_board::start_usb_service(&card);
            usb_board::in_model(usb_host_model_attach);
            g_run.running[0] = usb_board::wait_for([] { return usb_board::host_running(1); });
            usb_board::in_model([] { g_run.dumps[0] = usb_host_model_dump(); });
            usb_board::in_model(usb_host_model_detach);
            // Lowering the speed between detach and attach makes the second enumeration the
            // full-speed one checked against expected(false).
            usb_board::in_model([] { usb_host_model_set_high_speed(false); });
            usb_board::in_model(usb_host_model_attach);
            // The argument rises to 2 here because this waits on the second attach.
            g_run.running[1] = usb_board::wait_for([] { return usb_board::host_running(2); });
            usb_board::in_model([] { g_run.dumps[1] = usb_host_model_dump(); });
        },
        usb_board::config());
    EXPECT_TRUE(g_run.running[0]);
    EXPECT_TRUE(g_run.running[1]);
    {
        SCOPED_TRACE("high speed");
        compare(g_run.dumps[0], expected(true));
    }
    {
        SCOPED_TRACE("full speed, after a detach and an attach");
        compare(g_run.dumps[1], expected(false));
    }
    // The serial number is the id as lower-case hex; the MAC string 12 upper-case hex digits.
    const std::string serial = hex(vesk_hal_version_uid(), 12, false);
    const std::string mac = hex(vesk_hal_version_get_usb_mac(), 6, true);
    // The serial string is checked against the simulated board's id, since expected() builds it
    // from the same call.
    EXPECT_EQ(serial, "01ab6789cdef112233445566");
    // Only the MAC's form is checked: 12 upper-case hex digits.
    EXPECT_EQ(mac.size(), 12u);
    EXPECT_EQ(mac.find_first_not_of("0123456789ABCDEF"), std::string::npos);
}

TEST(UsbEnumeration, DumpAtHighAndFullSpeedMatchesByteForByte) {
    RUN_IN_OWN_PROCESS(enumerate_twice());
}

}  // namespace
