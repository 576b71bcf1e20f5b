// The audio service in the simulator: a probe in the updater's place writes a 1000-byte sound to
// the card and plays it; the speaker's audio.wav in the state directory holds its 500 samples,
// then silence only, and stops within the half after the buffer's loop (the service stopped the
// output at the notification after the end of the file). sox reads the file as the WAV it is.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <stdint.h>

#include <string>
#include <vector>

#include "host_test_support.h"
#include "sim_process.h"
#include "wav_test_support.h"

using namespace sim_test;
using vesk_test::run_command;
using vesk_test::shell_quote;

TEST(SimAudio, ShortSoundPlaysIntoAudioWavThenSilenceThenStops) {
    StateDir state;
    SimProcess sim(VESK_FIRMWARE_HOST_AUDIO_PROBE,
                   {"--state-dir=" + state.path, "--on-crash=exit"});
    ASSERT_TRUE(sim.wait_for("[I][AudioProbe] \x1b[0mdone\r\n")) << sim.log() << sim.errors();
    EXPECT_THAT(sim.log(), ::testing::HasSubstr("[I][AudioProbe] \x1b[0mplay: true\r\n"));
    EXPECT_EQ(run_command(std::string("python3 ") + VESK_SIMCTL + " --wait 30 " +
                          shell_quote(state.path) + " power off")
                  .status,
              0);
    EXPECT_EQ(sim.wait_exit(), 0) << sim.errors();

    const std::string wav = state.file("audio.wav");
    const vesk_test::Wav w = vesk_test::read_wav(wav);
    ASSERT_TRUE(w.valid);
    EXPECT_EQ(w.channels, 1u);
    EXPECT_EQ(w.rate, 44643u);
    ASSERT_GE(w.samples.size(), 4096u) << "the whole buffer plays once";
    for (size_t i = 0; i < 500; ++i) ASSERT_EQ(w.samples[i], 60 * (i + 1)) << i;
    size_t loud = 0;
    for (size_t i = 500; i < w.samples.size(); ++i) loud += w.samples[i] != 0;
    const bool late = sim.log().find("Underrun") != std::string::npos;
    if (!late) {
        EXPECT_EQ(loud, 0u) << "silence after the sound";
        EXPECT_LT(w.samples.size(), 4096u + 2048u) << "stopped at the notification after the end";
    }
    const vesk_test::CommandResult stat = run_command("sox " + shell_quote(wav) + " -n stat 2>&1");
    EXPECT_EQ(stat.status, 0) << stat.output;
    EXPECT_THAT(stat.output, ::testing::HasSubstr("Samples read:"));
}
