// A firmware source of the service-call probes: a small service, correct as it stands, into which
// the probe's definition plants one mistake. Built as firmware is, the control compiles and each
// plant fails with the message that names its mistake.
#include <vesk/core/service_serve.h>

namespace service_call_probe {

struct ProbeAdd {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    int32_t amount;
};
struct ProbeGet {
    using Reply = int32_t;
    static constexpr bool kBorrowsNothing = true;
};
struct ProbeRead {
    using Reply = uint16_t;
    void* buffer;  // the caller's: waited for without limit only
    uint16_t count;
};
#if defined(VESK_PROBE_OversizedRequest)
struct ProbeHuge {
    using Reply = void;
    char text[kVeskServiceRequestMaxSize + 1];
};
using ProbeRequests = VeskServiceRequests<ProbeAdd, ProbeGet, ProbeRead, ProbeHuge>;
#else
using ProbeRequests = VeskServiceRequests<ProbeAdd, ProbeGet, ProbeRead>;
#endif

struct ProbeService {
    VeskServiceQueue<ProbeRequests> queue;
    int32_t total;
};

void probe_add(ProbeService* service, ProbeAdd& request) {
    service->total += request.amount;
}
int32_t probe_get(ProbeService* service, ProbeGet&) {
    return service->total;
}
uint16_t probe_read(ProbeService*, ProbeRead& request) {
    return request.count;
}
// A wrong reply: the request's Reply is int32_t.
[[maybe_unused]] bool probe_get_bool(ProbeService* service, ProbeGet&) {
    return service->total != 0;
}

#if defined(VESK_PROBE_HandlerAtAnotherPosition)
constexpr auto kHandlers = vesk_service_handlers<ProbeRequests, probe_get, probe_add, probe_read>();
#elif defined(VESK_PROBE_HandlerWithAnotherReply)
constexpr auto kHandlers =
    vesk_service_handlers<ProbeRequests, probe_add, probe_get_bool, probe_read>();
#elif defined(VESK_PROBE_HandlerMissing)
constexpr auto kHandlers = vesk_service_handlers<ProbeRequests, probe_add, probe_get>();
#elif defined(VESK_PROBE_OversizedRequest)
constexpr auto kHandlers = vesk_service_handlers<ProbeRequests, probe_add, probe_get, probe_read>();
#else
constexpr auto kHandlers = vesk_service_handlers<ProbeRequests, probe_add, probe_get, probe_read>();
#endif

// Another service's request.
struct OtherPing {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

}  // namespace service_call_probe

using namespace service_call_probe;

void vesk_service_call_probe_serve(ProbeService* service) {
    vesk_service_serve(service->queue, kHandlers, service);
}

int32_t vesk_service_call_probe_call(ProbeService* service, uint8_t* buffer) {
    vesk_service_call(service->queue, ProbeAdd{1});
    vesk_service_call(service->queue, ProbeRead{buffer, 4});
#if defined(VESK_PROBE_RequestOfAnotherService)
    vesk_service_call(service->queue, OtherPing{});
#elif defined(VESK_PROBE_BoundedCallBorrowing)
    vesk_service_call_bounded(service->queue, ProbeRead{buffer, 4}, 10);
#elif defined(VESK_PROBE_PostBorrowing)
    vesk_service_post(service->queue, ProbeRead{buffer, 4}, 0);
#endif
    vesk_service_post(service->queue, ProbeAdd{2}, 0);
    const auto result = vesk_service_call_bounded(service->queue, ProbeGet{}, 10);
    return result.status == VeskStatusOk ? result.reply
                                         : vesk_service_call(service->queue, ProbeGet{});
}
