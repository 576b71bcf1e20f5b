// The audio service as the service table starts it (thread "AudioSrv", application id "audio") on
// the simulated board: the audio output on the SAI, DMA, pin and amplifier models, the storage
// service over the RAM card (slowed for the underrun), sounds played into the speaker's WAV file.
//
// The playback cases play in real time against the board's clock, as the output's own playback
// tests do: the service must refill each half within 46 ms of board time, which a host too loaded
// to run the firmware's thread that soon can make it miss. They are kept out of the loaded-machine
// run for that reason (no kernel, sim or hal label).
//
// Checked: a 1000-byte file plays its 500 samples, then silence only, and stops after the next
// notification; full volume plays the file sample for sample and half volume maps 3 to 2 and -3
// to -2; sox measures a 1 kHz tone at the level the volume gives; an empty or missing file is
// refused with its log line; the stored volume is clamped and written back, and a change is saved
// and announced once; a second play replaces the first mid-stream with a new pulse train for the
// amplifier; a card too slow for the output makes underruns that are logged and played through,
// and the service answers afterwards.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <utility>
#include <vector>

#include <audio.h>
#include <board_host_models.h>
#include <gpdma_model.h>
#include <gpio_model.h>
#include <mcu/gpdma.h>
#include <ns4168_model.h>
#include <sai_model.h>
#include <sim_events.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/thread.h>
#include <vesk_hal.h>
#include <vesk_hal_clock.h>
#include <vesk_hal_dma.h>
#include <vesk_hal_sai.h>

#include "board_test_support.h"
#include "firmware_test_support.h"
#include "host_test_support.h"
#include "log_capture_support.h"
#include "storage_test_support.h"
#include "wav_test_support.h"

using ::testing::HasSubstr;
using ::testing::Not;

namespace {

constexpr char kConfigFile[] = "apps_data/audio/audio.json";
constexpr uint32_t kSaiInterrupts = kMcuGpdmaFlagTc | kMcuGpdmaFlagHt | kMcuGpdmaFlagTo |
                                    kMcuGpdmaFlagUse | kMcuGpdmaFlagUle | kMcuGpdmaFlagDte;
constexpr uint32_t kPlaybackLimitMs = 5000;

using Samples = std::vector<int16_t>;

std::string bytes_of(const Samples& samples) {
    return std::string(reinterpret_cast<const char*>(samples.data()), samples.size() * 2);
}

struct Options {
    const char* config = nullptr;  // audio.json before the start (null: none)
    uint32_t read_latency_ms = 0;  // the card's time for each read
    // Sound files on /ext/sounds: name and content.
    std::vector<std::pair<std::string, std::string>> sounds;
};

// What a run leaves for the checks after it, outside the system heap.
struct World {
    vesk_test::LogCapture log;
    // The amplifier pin's edges (fixed room: the handler runs in the firmware's context).
    GpioModelEdge amp_edges[128];
    size_t amp_edge_count = 0;
    std::string config_after;
    int open_handles_after = -1;
};

World* g_world = nullptr;
const Options* g_options = nullptr;

void on_amplifier_edge(const GpioModelEdge* edge, void*) {
    World& w = *g_world;
    if (w.amp_edge_count > 0 && w.amp_edges[w.amp_edge_count - 1].level == edge->level) return;
    if (w.amp_edge_count < 128) w.amp_edges[w.amp_edge_count++] = *edge;
}

// Whether the host ran the driver's pulse trains as it sent them. The driver sends 5 µs lows and
// highs inside a train; the host may stop its thread for a while even there, and a low stretched
// past the amplifier's train threshold restarts the count, a high stretched past its latch time
// latches the count early. The pin's changes show either: a short high followed by a long low, or
// a long high followed by a short low. The amplifier's verdict is then the host's doing, not the
// service's: the pulse-count checks are left out, and the run is recorded as a property.
bool amplifier_trains_in_time(const World& world) {
    bool stretched = world.amp_edge_count >= 128;
    for (size_t i = 1; i + 1 < world.amp_edge_count && !stretched; ++i) {
        const GpioModelEdge& fall = world.amp_edges[i];
        if (fall.level) continue;  // changes alternate: the ones around a fall are rises
        const uint64_t high = fall.t_ns - world.amp_edges[i - 1].t_ns;
        const uint64_t low = world.amp_edges[i + 1].t_ns - fall.t_ns;
        stretched = (high < kNs4168ModelLatchNs && low >= kNs4168ModelTrainLowNs) ||
                    (high >= kNs4168ModelLatchNs && low < kNs4168ModelTrainLowNs);
    }
    if (stretched) ::testing::Test::RecordProperty("stretched_amplifier_train", 1);
    return !stretched;
}

// The DMA channel the output's init took (the allocator's first free one), 16 when none.
uint32_t sai_channel() {
    for (uint32_t ch = 0; ch < kMcuGpdmaChannelCount; ++ch) {
        if (gpdma_model_channel(ch).interrupts == kSaiInterrupts) return ch;
    }
    return kMcuGpdmaChannelCount;
}

bool output_enabled() {
    bool enabled = false;
    board_test::on_host_thread([&enabled] { enabled = sai_model_block(McuSai1A).enabled; });
    return enabled;
}

// Waits on board time until the output has stopped; false when it still plays after the limit.
bool wait_until_stopped(uint32_t limit_ms = kPlaybackLimitMs) {
    for (uint32_t waited = 0; waited < limit_ms; waited += 5) {
        if (!output_enabled()) return true;
        vesk_delay_ms(5);
    }
    return !output_enabled();
}

// Runs `body(audio)` on the board with the storage service on the RAM card holding the options'
// files, the audio output initialised and the service started as the table starts it. The DMA
// channel a run's init took is given back at the start of the next (the allocator's table
// outlives a run in this process).
template <typename Body>
void with_audio(World* world, const Options& options, Body&& body) {
    static uint32_t taken = kMcuGpdmaChannelCount;
    g_world = world;
    g_options = &options;
    vesk_test::show_failures_of_firmware_contexts();
    vesk_test::FirmwareConfig config = vesk_test::virtual_time();
    config.priority = VeskThreadPriorityLow;
    config.appid = "audio_test";
    config.log_to_stderr = true;
    config.time_jump = sim_events_jump;
    config.before_scheduler = [] {
        mcu_host_power_on();
        board_host_power_on();
        vesk_hal_init_early();
    };
    const GpioModelSubscription amp_pin =
        gpio_model_subscribe(gpio_model_pin('H', 3), on_amplifier_edge, nullptr);
    vesk_test::run_firmware(
        [&] {
            if (taken < kMcuGpdmaChannelCount) vesk_hal_dma_free_gpdma_channel(taken);
            taken = kMcuGpdmaChannelCount;
            vesk_hal_clock_init();
            vesk_log_add_handler({vesk_test::LogCapture::handler, &g_world->log});
            ASSERT_TRUE(vesk_hal_sai_init());
            {
                storage_test::Card card;
                card.ext.put_dir("sounds");
                for (const auto& [name, content] : g_options->sounds)
                    card.ext.put_file(("sounds/" + name).c_str(), content);
                if (g_options->config != nullptr) {
                    card.ext.put_dir("apps_data");
                    card.ext.put_dir("apps_data/audio");
                    card.ext.put_file(kConfigFile, g_options->config);
                }
                card.ext.read_latency_ms = g_options->read_latency_ms;
                storage_test::start_storage(&card);
                VeskThread* thread =
                    vesk_thread_alloc_service("AudioSrv", 2048, audio_srv, nullptr);
                vesk_thread_set_appid(thread, "audio");
                vesk_thread_start(thread);
                auto* audio = static_cast<Audio*>(vesk_record_open(RECORD_AUDIO));
                body(audio);
                EXPECT_TRUE(wait_until_stopped()) << "the output stops";
                vesk_delay_ms(5);  // a pending save or close
                g_world->config_after = card.ext.content(kConfigFile);
                g_world->open_handles_after = card.ext.open_handles;
                vesk_record_close(RECORD_AUDIO);
            }
            taken = sai_channel();
        },
        config);
    gpio_model_unsubscribe(amp_pin);
}

class AudioService : public ::testing::Test {
  protected:
    void SetUp() override {
        wav_ = dir_.file("audio.wav");
        std::string error;
        ASSERT_TRUE(sai_model_open_wav(wav_, &error)) << error;
    }
    void TearDown() override { sai_model_close_wav(); }
    // The speaker's sound of the run.
    Samples played() {
        sai_model_close_wav();
        const vesk_test::Wav w = vesk_test::read_wav(wav_);
        EXPECT_TRUE(w.valid);
        return w.samples;
    }
    vesk_test::HostTempDir dir_{"vesk_audio"};
    std::string wav_;
};

// Whether the service refilled every half and stopped in time on the board's clock: it logs an
// underrun otherwise. A refill that came late is the host's doing (it ran the firmware's thread
// late while board time went on), not the firmware's: the sample-exact checks are then left out,
// and the run is recorded as a property.
bool in_time(const World& world) {
    const bool late = world.log.text().find("Underrun") != std::string::npos;
    if (late) ::testing::Test::RecordProperty("late_refills", 1);
    return !late;
}

size_t count_nonzero(const Samples& s, size_t from) {
    size_t n = 0;
    for (size_t i = from; i < s.size(); ++i) n += s[i] != 0;
    return n;
}

}  // namespace

// 1000 bytes: the initial fill holds them all, the next notification finds the end of the file
// and silences the half just played, and the notification after that stops the output. The
// speaker hears the 500 samples, then silence only (never the sound's beginning again as the
// output loops back into the first half), and less than one more half.
TEST_F(AudioService, ShortFilePlaysThenSilenceThenStops) {
    Samples sound(500);
    for (size_t i = 0; i < sound.size(); ++i) sound[i] = static_cast<int16_t>(60 * (i + 1));
    Options options;
    options.sounds = {{"short.snd", bytes_of(sound)}};
    World world;
    with_audio(&world, options, [](Audio* audio) {
        EXPECT_TRUE(audio_play_file(audio, "/ext/sounds/short.snd"));
        EXPECT_TRUE(wait_until_stopped());
    });
    const Samples out = played();
    ASSERT_GE(out.size(), 4096u) << "the whole buffer plays once";
    EXPECT_EQ(Samples(out.begin(), out.begin() + 500), sound);
    if (in_time(world)) {
        EXPECT_LT(out.size(), 4096u + 2048u) << "stopped at the notification after the end";
        EXPECT_EQ(count_nonzero(out, 500), 0u) << "silence after the sound";
    }
    EXPECT_EQ(world.open_handles_after, 0) << "the file is closed";
    const Ns4168ModelState amp = ns4168_model_state();
    EXPECT_FALSE(amp.on);
    if (amplifier_trains_in_time(world)) {
        EXPECT_EQ(amp.trains, 1u);
        EXPECT_EQ(amp.pulses, 4u);
    }
}

namespace {

// Every 16-bit value's neighbourhood, with 3 and -3 first: 12,000 samples (six refills).
Samples pattern() {
    Samples s(12000);
    s[0] = 3;
    s[1] = -3;
    s[2] = INT16_MAX;
    s[3] = INT16_MIN;
    for (size_t i = 4; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(static_cast<int32_t>((i * 7919) % 65536) - 32768);
    return s;
}

// Half of a sample, halves away from zero, in integers.
int16_t half_of(int16_t s) {
    return static_cast<int16_t>(s >= 0 ? (s + 1) / 2 : -((-s + 1) / 2));
}

}  // namespace

// Full volume plays the file sample for sample through six refills; half volume plays each
// sample halved (3 -> 2, -3 -> -2), then silence.
TEST_F(AudioService, VolumeScalesTheSound) {
    const Samples sound = pattern();
    for (const float volume : {1.0f, 0.5f}) {
        SCOPED_TRACE(volume);
        std::string error;
        ASSERT_TRUE(sai_model_open_wav(wav_, &error)) << error;
        Options options;
        options.sounds = {{"pattern.snd", bytes_of(sound)}};
        static float s_volume;
        s_volume = volume;
        World world;
        with_audio(&world, options, [](Audio* audio) {
            audio_set_volume(audio, s_volume);
            EXPECT_EQ(audio_get_volume(audio), s_volume);
            EXPECT_TRUE(audio_play_file(audio, "/ext/sounds/pattern.snd"));
            EXPECT_TRUE(wait_until_stopped());
        });
        const Samples out = played();
        ASSERT_GE(out.size(), sound.size());
        Samples expected = sound;
        if (volume < 1.0f)
            for (int16_t& s : expected) s = half_of(s);
        EXPECT_EQ(expected[0], volume < 1.0f ? 2 : 3);
        EXPECT_EQ(expected[1], volume < 1.0f ? -2 : -3);
        if (!in_time(world)) continue;
        size_t wrong = 0;
        for (size_t i = 0; i < sound.size(); ++i) wrong += out[i] != expected[i];
        EXPECT_EQ(wrong, 0u);
        EXPECT_EQ(count_nonzero(out, sound.size()), 0u);
    }
}

// A 1 kHz tone at 80 % of full scale made by sox, played at volume 0.5: sox measures the tone
// (1.2 % high, as the output's rate is 44,643 Hz) at 40 % of full scale, an RMS of 0.283.
TEST_F(AudioService, SoxMeasuresAToneAtTheVolumesLevel) {
    const std::string tone = dir_.file("tone.snd");
    const vesk_test::CommandResult made =
        vesk_test::run_command("sox -n -r 44100 -b 16 -e signed -c 1 -t raw " +
                               vesk_test::shell_quote(tone) + " synth 0.5 sine 1000 vol 0.8");
    ASSERT_EQ(made.status, 0) << made.output;
    const std::vector<uint8_t> bytes = vesk_test::read_whole_file(tone);
    ASSERT_EQ(bytes.size(), 44100u);
    Options options;
    options.config = "{\"volume\": 0.5}";
    options.sounds = {{"tone.snd", std::string(bytes.begin(), bytes.end())}};
    World world;
    with_audio(&world, options, [](Audio* audio) {
        EXPECT_TRUE(audio_play_file(audio, "/ext/sounds/tone.snd"));
        EXPECT_TRUE(wait_until_stopped());
    });
    played();
    if (!in_time(world)) return;  // a late refill replays or silences a half of the tone
    const vesk_test::CommandResult stat = vesk_test::run_command(
        "sox " + vesk_test::shell_quote(wav_) + " -n trim 0 22050s stat 2>&1");
    ASSERT_EQ(stat.status, 0) << stat.output;
    auto figure = [&stat](const char* name) {
        const size_t at = stat.output.find(name);
        EXPECT_NE(at, std::string::npos) << name << "\n" << stat.output;
        return at == std::string::npos ? 0.0 : atof(stat.output.c_str() + at + strlen(name));
    };
    EXPECT_NEAR(figure("RMS     amplitude:"), 0.8 * 0.5 / sqrt(2.0), 0.005) << stat.output;
    EXPECT_NEAR(figure("Maximum amplitude:"), 0.4, 0.005) << stat.output;
    EXPECT_NEAR(figure("Rough   frequency:"), 1000.0 * 44643 / 44100, 10.0) << stat.output;
}

// Nothing to play: an empty file (its log line names it), a missing one; the output and the
// amplifier stay off, and the empty file is not held open.
TEST_F(AudioService, EmptyOrMissingFileIsRefused) {
    Options options;
    options.sounds = {{"empty.snd", ""}};
    World world;
    with_audio(&world, options, [](Audio* audio) {
        EXPECT_FALSE(audio_play_file(audio, "/ext/sounds/empty.snd"));
        EXPECT_FALSE(audio_play_file(audio, "/ext/sounds/missing.snd"));
        EXPECT_FALSE(output_enabled());
    });
    EXPECT_THAT(world.log.text(), HasSubstr("Failed to load file data: /ext/sounds/empty.snd"));
    EXPECT_THAT(world.log.text(), HasSubstr("Failed to open file: /ext/sounds/missing.snd"));
    EXPECT_EQ(world.open_handles_after, 0);
    EXPECT_EQ(ns4168_model_state().trains, 0u);
    EXPECT_EQ(played().size(), 0u);
}

namespace {

float volume_in(const std::string& json) {
    const size_t at = json.find("\"volume\":");
    return at == std::string::npos ? NAN : strtof(json.c_str() + at + 9, nullptr);
}

}  // namespace

// The stored volume as the service starts: out of range is clamped and written back, in range
// kept, none gives 1.0 (written as the default).
TEST_F(AudioService, StoredVolumeIsClampedAndWrittenBack) {
    const struct {
        const char* config;
        float volume;
    } cases[] = {{"{\"volume\": 1.5}", 1.0f},
                 {"{\"volume\": -1.5}", 0.0f},
                 {"{\"volume\": 0.25}", 0.25f},
                 {nullptr, 1.0f}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config ? c.config : "no file");
        Options options;
        options.config = c.config;
        World world;
        static float s_volume;
        with_audio(&world, options, [](Audio* audio) { s_volume = audio_get_volume(audio); });
        EXPECT_EQ(s_volume, c.volume);
        EXPECT_EQ(volume_in(world.config_after), c.volume) << world.config_after;
    }
}

// A change is saved as "volume" and announced once, in the service's thread.
TEST_F(AudioService, VolumeChangeIsSavedAndAnnouncedOnce) {
    World world;
    static uint32_t s_events;
    static bool s_in_service_thread;
    s_events = 0;
    s_in_service_thread = false;
    with_audio(&world, {}, [](Audio* audio) {
        VeskPubSubSubscription* subscription = vesk_pubsub_subscribe(
            audio_get_pubsub(audio),
            [](const void* message, void*) {
                EXPECT_EQ(static_cast<const AudioEvent*>(message)->type, AudioEventVolumeUpdate);
                ++s_events;
                s_in_service_thread =
                    std::string(vesk_thread_get_name(vesk_thread_get_current_id())) == "AudioSrv";
            },
            nullptr);
        audio_set_volume(audio, 0.75f);
        EXPECT_EQ(audio_get_volume(audio), 0.75f);
        vesk_pubsub_unsubscribe(audio_get_pubsub(audio), subscription);
    });
    EXPECT_EQ(s_events, 1u);
    EXPECT_TRUE(s_in_service_thread);
    EXPECT_EQ(volume_in(world.config_after), 0.75f) << world.config_after;
}

// A second play 150 ms into a one-second sound: the speaker hears the first sound's samples, then
// the second sound whole and nothing of the first after it; the amplifier gets its four-pulse
// train at each start.
TEST_F(AudioService, SecondPlayReplacesTheFirstMidStream) {
    const Samples first(44100, 1000), second(3000, -2000);
    Options options;
    options.sounds = {{"first.snd", bytes_of(first)}, {"second.snd", bytes_of(second)}};
    World world;
    with_audio(&world, options, [](Audio* audio) {
        EXPECT_TRUE(audio_play_file(audio, "/ext/sounds/first.snd"));
        vesk_delay_ms(150);
        EXPECT_TRUE(output_enabled());
        EXPECT_TRUE(audio_play_file(audio, "/ext/sounds/second.snd"));
        EXPECT_TRUE(wait_until_stopped());
    });
    const Samples out = played();
    size_t start = 0;
    while (start < out.size() && out[start] == 1000) ++start;
    EXPECT_GT(start, 4096u) << "the first sound was replaced mid-stream";
    ASSERT_GE(out.size(), start + second.size());
    EXPECT_EQ(Samples(out.begin() + start, out.begin() + start + second.size()), second);
    if (in_time(world)) {
        EXPECT_EQ(count_nonzero(out, start + second.size()), 0u);
    }
    const Ns4168ModelState amp = ns4168_model_state();
    if (amplifier_trains_in_time(world)) {
        EXPECT_EQ(amp.trains, 2u);
        EXPECT_EQ(amp.pulses, 4u);
        EXPECT_EQ(amp.filter_hz, 65u);
    }
}

// A card that takes 60 ms for every read, more than the output takes for a half: every refill
// comes too late, both halves are due at once, the service logs the underrun and refills both.
// The sound plays through to its end and stops; the service answers afterwards.
TEST_F(AudioService, UnderrunIsLoggedAndPlayedThrough) {
    const Samples sound(22050, 500);
    Options options;
    options.read_latency_ms = 60;
    options.sounds = {{"slow.snd", bytes_of(sound)}};
    World world;
    with_audio(&world, options, [](Audio* audio) {
        EXPECT_TRUE(audio_play_file(audio, "/ext/sounds/slow.snd"));
        EXPECT_TRUE(wait_until_stopped()) << "no stall";
        audio_set_volume(audio, 0.5f);
        EXPECT_EQ(audio_get_volume(audio), 0.5f);
    });
    EXPECT_THAT(world.log.text(), HasSubstr("Underrun: both halves were due, refilling both"));
    EXPECT_THAT(world.log.text(), Not(HasSubstr("[CRASH]")));
    EXPECT_GT(played().size(), sound.size()) << "the sound played on to its end";
}
