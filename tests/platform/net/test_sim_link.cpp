// The simulated link's bound on a frame in both directions, its counters, the in-process pair,
// the USB network link model's queue and bound, and the TAP back end's refusal of the machine's
// root network namespace.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <mcu/usb_network_link.h>

#include "sim_link.h"
#include "sim_link_backends.h"
#include "usb_network_link_model.h"

namespace {

struct Received {
    std::vector<std::vector<uint8_t>> frames;
};

bool keep(void* context, const uint8_t* frame, size_t size) {
    static_cast<Received*>(context)->frames.emplace_back(frame, frame + size);
    return true;
}

std::vector<uint8_t> frame_of(size_t size) {
    std::vector<uint8_t> f(size);
    for (size_t i = 0; i < size; ++i) f[i] = static_cast<uint8_t>(i * 7 + 1);
    return f;
}

struct BoundCase {
    const char* name;
    size_t bound;
    size_t size;
    bool passes;
};

class SimLinkBound : public ::testing::TestWithParam<BoundCase> {};

// A frame over the link's bound is dropped and counted on the side it enters, in either
// direction; one at the bound passes unchanged.
TEST_P(SimLinkBound, OverTheBoundDroppedAndCountedEitherWay) {
    const BoundCase c = GetParam();
    SimLink* a = sim_link_alloc("a", c.bound);
    SimLink* b = sim_link_alloc("b", c.bound);
    sim_link_open_pair(a, b);
    Received at_a, at_b;
    sim_link_attach_device(a, keep, &at_a);
    sim_link_attach_device(b, keep, &at_b);
    const std::vector<uint8_t> f = frame_of(c.size);

    EXPECT_EQ(sim_link_from_device(a, f.data(), f.size()), c.passes);
    ASSERT_EQ(at_b.frames.size(), c.passes ? 1u : 0u);
    if (c.passes) {
        EXPECT_EQ(at_b.frames[0], f);
    }
    EXPECT_EQ(sim_link_counters(a).oversize_to_network, c.passes ? 0u : 1u);
    EXPECT_EQ(sim_link_counters(a).to_network, c.passes ? 1u : 0u);
    EXPECT_EQ(sim_link_counters(b).to_device, c.passes ? 1u : 0u);

    // From the back end's side: straight into the link's delivery.
    EXPECT_EQ(sim_link_to_device(a, f.data(), f.size()), c.passes);
    EXPECT_EQ(at_a.frames.size(), c.passes ? 1u : 0u);
    EXPECT_EQ(sim_link_counters(a).oversize_to_device, c.passes ? 0u : 1u);
    sim_link_free(a);
    sim_link_free(b);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SimLinkBound,
    ::testing::Values(BoundCase{"UsbAtTheBound", kSimLinkUsbMaxFrame, 1514, true},
                      BoundCase{"UsbOverTheBound", kSimLinkUsbMaxFrame, 1515, false},
                      BoundCase{"WifiAtTheBound", kSimLinkWifiMaxFrame, 1019, true},
                      BoundCase{"WifiOverTheBound", kSimLinkWifiMaxFrame, 1020, false},
                      BoundCase{"WifiFullEthernetFrame", kSimLinkWifiMaxFrame, 1514, false},
                      BoundCase{"Empty", kSimLinkUsbMaxFrame, 0, false}),
    [](const auto& info) { return std::string(info.param.name); });

// A pair of unequal links: a USB-sized frame leaves the USB side but is dropped where it enters
// the Wi-Fi side's bound, and counted there.
TEST(SimLink, PairOfUnequalBoundsDropsAtTheSmallerOne) {
    SimLink* usb = sim_link_alloc("usb", kSimLinkUsbMaxFrame);
    SimLink* wifi = sim_link_alloc("wifi", kSimLinkWifiMaxFrame);
    sim_link_open_pair(usb, wifi);
    Received at_wifi;
    sim_link_attach_device(wifi, keep, &at_wifi);
    const std::vector<uint8_t> big = frame_of(1200);
    EXPECT_FALSE(sim_link_from_device(usb, big.data(), big.size()));
    EXPECT_TRUE(at_wifi.frames.empty());
    EXPECT_EQ(sim_link_counters(usb).oversize_to_network, 0u);
    EXPECT_EQ(sim_link_counters(usb).refused_to_network, 1u);
    EXPECT_EQ(sim_link_counters(wifi).oversize_to_device, 1u);
    sim_link_free(usb);
    sim_link_free(wifi);
}

// Without a back end or a device side a frame is refused and counted, not lost silently.
TEST(SimLink, NoBackendOrDeviceSideCountsRefusals) {
    SimLink* link = sim_link_alloc("alone", kSimLinkUsbMaxFrame);
    const std::vector<uint8_t> f = frame_of(60);
    EXPECT_FALSE(sim_link_from_device(link, f.data(), f.size()));
    EXPECT_FALSE(sim_link_to_device(link, f.data(), f.size()));
    EXPECT_EQ(sim_link_counters(link).refused_to_network, 1u);
    EXPECT_EQ(sim_link_counters(link).refused_to_device, 1u);
    sim_link_free(link);
}

bool keep_model(void* context, const uint8_t* frame, size_t size) {
    return keep(context, frame, size);
}

// The USB network link's model: frames over the NCM bound refused both ways and counted, frames
// for the device queued in order up to the queue's size, the rest dropped and counted.
TEST(UsbNetworkLinkModel, BoundAndQueue) {
    Received computer;
    usb_network_link_model_set_peer(keep_model, &computer);
    const UsbNetworkLinkModelCounters before = usb_network_link_model_counters();
    const std::vector<uint8_t> ok = frame_of(kMcuUsbNetworkLinkMaxFrame);
    const std::vector<uint8_t> over = frame_of(kMcuUsbNetworkLinkMaxFrame + 1);
    EXPECT_TRUE(mcu_usb_network_link_transmit(ok.data(), ok.size()));
    EXPECT_FALSE(mcu_usb_network_link_transmit(over.data(), over.size()));
    ASSERT_EQ(computer.frames.size(), 1u);
    EXPECT_EQ(computer.frames[0], ok);
    EXPECT_FALSE(usb_network_link_model_deliver(over.data(), over.size()));

    for (size_t i = 0; i < kUsbNetworkLinkModelQueueFrames + 3; ++i) {
        std::vector<uint8_t> f = frame_of(64);
        f[0] = static_cast<uint8_t>(i);
        EXPECT_EQ(usb_network_link_model_deliver(f.data(), f.size()),
                  i < kUsbNetworkLinkModelQueueFrames);
    }
    std::vector<uint8_t> buffer(kMcuUsbNetworkLinkMaxFrame);
    for (size_t i = 0; i < kUsbNetworkLinkModelQueueFrames; ++i) {
        ASSERT_EQ(mcu_usb_network_link_receive(buffer.data(), buffer.size()), 64u);
        EXPECT_EQ(buffer[0], static_cast<uint8_t>(i));
    }
    EXPECT_EQ(mcu_usb_network_link_receive(buffer.data(), buffer.size()), 0u);
    const UsbNetworkLinkModelCounters after = usb_network_link_model_counters();
    EXPECT_EQ(after.dropped_oversize - before.dropped_oversize, 2u);
    EXPECT_EQ(after.dropped_full - before.dropped_full, 3u);
    EXPECT_EQ(after.transmitted - before.transmitted, 1u);
    usb_network_link_model_set_peer(nullptr, nullptr);
}

// The TAP back end never opens a device in the machine's root network namespace.
TEST(SimLinkTap, RefusedInTheRootNamespace) {
    if (!sim_link_in_root_namespace()) GTEST_SKIP() << "not in the root network namespace";
    SimLink* link = sim_link_alloc("tap", kSimLinkUsbMaxFrame);
    std::string error;
    EXPECT_FALSE(sim_link_open_tap(link, "vesktest0", &error));
    EXPECT_NE(error.find("root network namespace"), std::string::npos) << error;
    sim_link_free(link);
}

}  // namespace
