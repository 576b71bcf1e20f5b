// A bounded run of the PD message reader's fuzz target in the suite: seeded random inputs of
// every size up to a receive buffer and a half, and well-formed messages of every type and
// object count with a few bits changed (which reach the sink's handling behind a sound header).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <usb_pd_wire.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(UsbPdMessageFuzz, RandomAndMutatedMessages) {
    std::mt19937 rng(61);
    std::vector<uint8_t> input;
    for (int i = 0; i < 4000; ++i) {
        input.resize(rng() % 48);
        for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    for (int i = 0; i < 6000; ++i) {
        PdHeaderSop0 h = {};
        h.msg_type = static_cast<uint8_t>(rng() % 32);
        h.power_role = PdPowerRoleSource;
        h.data_role = static_cast<uint8_t>(rng() % 4 != 0);
        h.revision = static_cast<uint8_t>(rng() % 3);
        h.msg_id = static_cast<uint8_t>(rng() % 8);
        h.extended = rng() % 8 == 0;
        uint32_t objects[kPdObjectsMax];
        const uint8_t count = static_cast<uint8_t>(rng() % 8);
        for (uint32_t& o : objects) o = static_cast<uint32_t>(rng());
        uint8_t bytes[kPdMessageBufferSize];
        size_t size = pd_message_write(h, objects, count, bytes);
        if (rng() % 4 == 0) bytes[rng() % size] ^= static_cast<uint8_t>(1u << (rng() % 8));
        if (rng() % 8 == 0) size = rng() % (size + 1);
        LLVMFuzzerTestOneInput(bytes, size);
    }
    SUCCEED();
}

}  // namespace
