// The USB power delivery sink's stand-in until the sink is built: it never negotiates, so the
// charger's input current limit stays where the power service puts it (500 mA, the USB default).
// Its queue exists and is subscribed as the sink's will be, and stays empty.
#include <string.h>

#include <vesk/core/check.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>

#include "power_usb_pd.h"

namespace {

constexpr char kTag[] = "UsbPD";
constexpr uint32_t kQueueLength = 16;

}  // namespace

struct PowerUsbPd {
    VeskMessageQueue* message_queue;
    Power* power;
    bool started;
};

PowerUsbPd* power_usb_pd_alloc(Power* power, VeskMessageQueue** queue) {
    vesk_check(power != nullptr && queue != nullptr);
    auto* pd = static_cast<PowerUsbPd*>(memmgr_calloc(1, sizeof(PowerUsbPd)));
    pd->power = power;
    pd->message_queue = vesk_message_queue_alloc(kQueueLength, sizeof(uint32_t));
    *queue = pd->message_queue;
    return pd;
}

void power_usb_pd_start(PowerUsbPd* pd) {
    vesk_check(pd != nullptr && !pd->started);
    pd->started = true;
    vesk_log_print_format(VeskLogLevelInfo, kTag, "Stub: no USB PD negotiation");
}

void power_usb_pd_request_power(PowerUsbPd* pd, uint32_t, uint32_t) {
    vesk_check(pd != nullptr);
}

void power_usb_pd_get_capabilities(PowerUsbPd* pd, PowerUsbPdCapability* caps) {
    vesk_check(pd != nullptr && caps != nullptr);
    memset(caps, 0, sizeof *caps);
    caps->passive_mode_current = 500;
}

void power_usb_pd_msg_handler(void* object, void* context) {
    vesk_check(context != nullptr);
    uint32_t message = 0;
    while (vesk_message_queue_get(static_cast<VeskMessageQueue*>(object), &message, 0) ==
           VeskStatusOk) {
    }
}
