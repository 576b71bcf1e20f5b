// The in-process pair back end: each link's transmit is the other link's delivery.
#include "sim_link_backends.h"

namespace {

bool pair_transmit(void* state, const uint8_t* frame, size_t size) {
    return sim_link_to_device(static_cast<SimLink*>(state), frame, size);
}

constexpr SimLinkBackend kPairBackend = {"pair", pair_transmit, nullptr};

}  // namespace

void sim_link_open_pair(SimLink* a, SimLink* b) {
    sim_link_set_backend(a, &kPairBackend, b);
    sim_link_set_backend(b, &kPairBackend, a);
}
