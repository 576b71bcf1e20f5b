// A bounded run of the records' fuzz target in the suite: seeded random inputs of every size up
// to a frame and a half, and valid frames of each channel record with a few bytes changed (which
// reach the readers behind a correct check).
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <intercom_records/intercom_records.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

TEST(IntercomRecordsFuzz, RandomAndMutatedFramesAndPayloads) {
    std::mt19937 rng(54);
    std::vector<uint8_t> input;
    for (int i = 0; i < 4000; ++i) {
        input.resize(rng() % 1536);
        for (uint8_t& b : input) b = static_cast<uint8_t>(rng());
        LLVMFuzzerTestOneInput(input.data(), input.size());
    }
    const size_t kSizes[] = {kIntercomMetaFrameSize,
                             kInputCommonEventSize,
                             kStatusLightsCommandSize,
                             kTlsCryptoMessageHeaderSize,
                             kTlsCryptoMessageHeaderSize + 32,
                             kSlInfoIntercomFrameSize,
                             kIntercomFrameDataMax};
    for (int i = 0; i < 4000; ++i) {
        std::vector<uint8_t> payload(kSizes[rng() % std::size(kSizes)]);
        for (uint8_t& b : payload) b = static_cast<uint8_t>(rng() % 4 == 0 ? rng() : 0);
        if (payload.size() >= kTlsCryptoMessageHeaderSize)
            payload[4] = static_cast<uint8_t>(payload.size() - 12);
        IntercomFrame frame;
        intercom_frame_encode(&frame, static_cast<uint8_t>(rng() % 14), payload);
        LLVMFuzzerTestOneInput(frame.bytes, sizeof frame.bytes);
        frame.bytes[rng() % sizeof frame.bytes] ^= static_cast<uint8_t>(1u << (rng() % 8));
        LLVMFuzzerTestOneInput(frame.bytes, sizeof frame.bytes);
    }
    SUCCEED();
}

}  // namespace
