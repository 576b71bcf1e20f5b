// Serial ports on the device's instruction set: the range of rates a port takes, at its edges
// and at the limits of the 32-bit argument. (The register arithmetic of a rate is the port
// module's own and reaches the USART port, so it is checked on the models.)
#include <vesk_hal_serial.h>

#include "logic_test.h"

LOGIC_CASE(Serial, SupportedBaudRates) {
    const struct {
        uint32_t rate;
        bool supported;
    } rows[] = {
        {0, false},        {9, false},           {10, true},       {9600, true},
        {230400, true},    {10000000, true},     {10000001, true}, {20000000, true},
        {20000001, false}, {0xFFFFFFFFu, false},
    };
    for (const auto& r : rows)
        LOGIC_EXPECT_EQ(vesk_hal_serial_is_baud_rate_supported(nullptr, r.rate), r.supported);
}
