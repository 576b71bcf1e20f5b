// A module of its own for a test build of the simulator: the updater's entry writes a sound of
// 1000 bytes (a ramp of 500 samples) to /ext/short.snd, plays it through the audio service, lets
// it play out and logs "done", for a test that reads the speaker's audio.wav in the state
// directory afterwards. Then it waits as a service does.
#include <stdint.h>

#include <audio.h>
#include <storage.h>
#include <vesk/core/kernel.h>
#include <vesk/core/log.h>
#include <vesk/core/record.h>
#include <vesk/core/status.h>
#include <vesk/core/thread.h>

namespace {

constexpr char kTag[] = "AudioProbe";
constexpr char kPath[] = "/ext/short.snd";
constexpr uint32_t kSamples = 500;
// Longer than the buffer's loop (4096 samples, 92 ms) and the stop after it.
constexpr uint32_t kPlayOutMs = 500;

bool write_ramp(Storage* storage) {
    static int16_t ramp[kSamples];
    for (uint32_t i = 0; i < kSamples; ++i) ramp[i] = static_cast<int16_t>(60 * (i + 1));
    return storage_simply_write_entire_file(storage, kPath, ramp, sizeof ramp);
}

}  // namespace

int32_t updater_srv(void* context) {
    (void)context;
    auto* storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    auto* audio = static_cast<Audio*>(vesk_record_open(RECORD_AUDIO));
    if (!write_ramp(storage)) vesk_log_error(kTag, "cannot write %s", kPath);
    vesk_log_info(kTag, "play: %s", audio_play_file(audio, kPath) ? "true" : "false");
    vesk_delay_ms(kPlayOutMs);
    vesk_log_info(kTag, "done");
    vesk_record_close(RECORD_AUDIO);
    vesk_record_close(RECORD_STORAGE);
    for (;;) (void)vesk_thread_flags_wait(1, VeskFlagWaitAny, VeskWaitForever);
}
