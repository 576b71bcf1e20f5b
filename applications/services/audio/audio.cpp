// The audio service's thread, its record and its requests (the core's service call).
//
// Streaming: the output's interrupt only raises the half it has just played (Ping after the
// half-buffer notification, Pong after the full-buffer one) as a custom event of the service's
// loop; reading, scaling and the output's control all run in the thread "AudioSrv". A half must
// be refilled (2048 samples, about 46 ms) before the output has played the other.
//
// At the end of the file the service sets `should_stop` and silences the half it could not
// refill: the output plays the other, last half, and the next notification stops it; the loop
// runs on into the silenced half meanwhile, never into old samples.
//
// Underrun: a turn of the loop that finds both halves raised at once came too late for one of
// them. The service logs it and refills both from the file, so the sound goes on with a glitch
// instead of stopping; a card slow for a while costs a few glitches, never a stall. A refill that
// ends only after the other half's notification came is logged as an underrun too (the output
// played the start of the half before the new samples were there).
#include "audio.h"

#include <stdio.h>
#include <string.h>

#include <bit>

#include <vesk/core/check.h>
#include <vesk/core/critical.h>
#include <vesk/core/event_loop.h>
#include <vesk/core/log.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/pubsub.h>
#include <vesk/core/record.h>
#include <vesk/core/service_serve.h>

#include <storage.h>
#include <toolbox/storage/json_config.h>
#include <vesk_hal_sai.h>

#include "audio_samples.h"

// Sound files are little-endian samples, read straight into the buffer.
static_assert(std::endian::native == std::endian::little);

namespace {

constexpr char kTag[] = "Audio";
constexpr char kConfigPath[] = "/data/audio.json";
constexpr char kVolumeKey[] = "volume";
constexpr float kDefaultVolume = 1.0f;
constexpr uint32_t kQueueLength = 8;

struct AudioRequestPlayFile {
    using Reply = bool;
    const char* file_name;  // the caller's, alive while it waits
};

// An asset's sound, named by its folder and file under kAudioAssetsRoot: a request that carries
// its names, for callers that do not wait without limit.
struct AudioRequestPlayAsset {
    using Reply = bool;
    static constexpr bool kBorrowsNothing = true;
    char app_id[kAudioAssetNameSize];
    char path[kAudioAssetNameSize];
};

struct AudioRequestStop {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
};

struct AudioRequestSetVolume {
    using Reply = void;
    static constexpr bool kBorrowsNothing = true;
    float volume;
};

struct AudioRequestGetVolume {
    using Reply = float;
    static constexpr bool kBorrowsNothing = true;
};

using AudioRequests =
    VeskServiceRequests<AudioRequestPlayFile, AudioRequestPlayAsset, AudioRequestStop,
                        AudioRequestSetVolume, AudioRequestGetVolume>;

}  // namespace

struct Audio {
    VeskEventLoop* event_loop;
    VeskServiceQueue<AudioRequests> message_queue;
    Storage* storage;
    File* file;  // one handle, reused for every sound
    VeskPubSub* event_pubsub;
    int16_t buffer[kAudioBufferSamples];
    float volume;
    bool should_stop;
    // The halves the output has played and the service has not refilled yet (AudioBufferIndex
    // bits), set by the output's interrupt and taken in the critical section. Stopping the output
    // clears them, so that a notification of an earlier sound that is still on its way through
    // the loop refills nothing of the next one.
    uint32_t due;
};

namespace {

// ---- The output.

// The output's interrupt: the half just played, for the service's thread to refill.
void on_output_notification(VeskHalSaiEvent event, void* context) {
    auto* audio = static_cast<Audio*>(context);
    const uint32_t half =
        event == VeskHalSaiEventHalfTransfer ? AudioBufferIndexPing : AudioBufferIndexPong;
    audio->due |= half;
    vesk_event_loop_set_custom_event(audio->event_loop, half);
}

uint32_t take_due(Audio* audio) {
    VeskCriticalSection critical;
    const uint32_t due = audio->due;
    audio->due = 0;
    return due;
}

void stop_output(Audio* audio) {
    vesk_hal_sai_stop();
    take_due(audio);
}

// Reads the next part of the file into `region`; false at the end of the file.
bool load_file_data(Audio* audio, AudioBufferIndex region) {
    int16_t* const first = audio->buffer + audio_buffer_region_first(region);
    const size_t bytes = audio_buffer_region_samples(region) * sizeof(int16_t);
    const size_t read = storage_file_read(audio->file, first, bytes);
    return audio_buffer_finish_refill(audio->buffer, region, read, audio->volume);
}

void close_file(Audio* audio) {
    if (storage_file_is_open(audio->file)) storage_file_close(audio->file);
}

// Whether the output has played the other half too, so that it is back in `half` already.
bool other_half_due(Audio* audio, AudioBufferIndex half) {
    VeskCriticalSection critical;
    return (audio->due & (AudioBufferIndexBoth & ~half)) != 0;
}

void on_output_events(uint32_t, void* context) {
    auto* audio = static_cast<Audio*>(context);
    const uint32_t events = take_due(audio);
    if (events == 0) return;
    const bool underrun = audio_buffer_is_underrun(events);
    if (underrun) vesk_log_warn(kTag, "Underrun: both halves were due, refilling both");
    if (audio->should_stop) {
        stop_output(audio);
        close_file(audio);
        return;
    }
    const auto region = underrun ? AudioBufferIndexBoth : static_cast<AudioBufferIndex>(events);
    if (!load_file_data(audio, region)) audio->should_stop = true;
    // A refill that ends after the output has come back to its half played part of it stale.
    if (!underrun && other_half_due(audio, region))
        vesk_log_warn(kTag, "Underrun: a half was refilled after the output had reached it");
}

// ---- The requests.

bool handle_play_file(Audio* audio, AudioRequestPlayFile& request) {
    stop_output(audio);
    audio->should_stop = false;
    if (storage_file_is_open(audio->file) && !storage_file_close(audio->file)) {
        vesk_log_error(kTag, "Failed to close file");
        return false;
    }
    if (!storage_file_open(audio->file, request.file_name, FSAM_READ, FSOM_OPEN_EXISTING)) {
        storage_file_close(audio->file);
        vesk_log_error(kTag, "Failed to open file: %s", request.file_name);
        return false;
    }
    if (!load_file_data(audio, AudioBufferIndexBoth)) {
        // Closed, so that the empty file is not held open against its writers.
        storage_file_close(audio->file);
        vesk_log_error(kTag, "Failed to load file data: %s", request.file_name);
        return false;
    }
    vesk_hal_sai_start();
    return true;
}

void handle_stop(Audio* audio, AudioRequestStop&) {
    audio->should_stop = true;
}

void handle_set_volume(Audio* audio, AudioRequestSetVolume& request) {
    audio->volume = request.volume;
    if (json_config_write_single_number(kConfigPath, kVolumeKey, request.volume) !=
        JsonConfigStatusOk) {
        vesk_log_error(kTag, "Failed to save volume to %s", kConfigPath);
    }
    const AudioEvent event = {AudioEventVolumeUpdate};
    vesk_pubsub_publish(audio->event_pubsub, &event);
}

float handle_get_volume(Audio* audio, AudioRequestGetVolume&) {
    return audio->volume;
}

bool handle_play_asset(Audio* audio, AudioRequestPlayAsset& request) {
    char file_name[sizeof kAudioAssetsRoot + 2 * kAudioAssetNameSize];
    snprintf(file_name, sizeof file_name, "%s/%s/%s", kAudioAssetsRoot, request.app_id,
             request.path);
    AudioRequestPlayFile play{file_name};
    return handle_play_file(audio, play);
}

constexpr auto kAudioHandlers =
    vesk_service_handlers<AudioRequests, handle_play_file, handle_play_asset, handle_stop,
                          handle_set_volume, handle_get_volume>();

// ---- Start-up.

// The stored volume, clamped into 0..1; a clamped value is written back so the file agrees.
float load_volume() {
    float stored = kDefaultVolume;
    const float fallback = kDefaultVolume;
    if (json_config_read_single_number(kConfigPath, kVolumeKey, &stored, &fallback) ==
        JsonConfigStatusError) {
        vesk_log_error(kTag, "Failed to read %s, volume %.2f", kConfigPath,
                       static_cast<double>(kDefaultVolume));
    }
    const float volume = audio_volume_clamp(stored);
    if (volume != stored) {
        vesk_log_warn(kTag, "Stored volume %.2f out of range, using %.2f",
                      static_cast<double>(stored), static_cast<double>(volume));
        if (json_config_write_single_number(kConfigPath, kVolumeKey, volume) !=
            JsonConfigStatusOk) {
            vesk_log_error(kTag, "Failed to save volume to %s", kConfigPath);
        }
    }
    return volume;
}

Audio* audio_alloc() {
    auto* audio = static_cast<Audio*>(memmgr_calloc(1, sizeof(Audio)));
    audio->event_loop = vesk_event_loop_alloc();
    audio->message_queue = vesk_service_queue_alloc<AudioRequests>(kQueueLength);
    audio->storage = static_cast<Storage*>(vesk_record_open(RECORD_STORAGE));
    audio->file = storage_file_alloc(audio->storage);
    audio->volume = load_volume();
    vesk_service_serve_on_loop<kAudioHandlers>(audio->event_loop, audio->message_queue, audio);
    vesk_event_loop_set_custom_event_callback(audio->event_loop, on_output_events, audio);
    vesk_hal_sai_set_buffer(audio->buffer, kAudioBufferSamples);
    vesk_hal_sai_set_callback(on_output_notification, audio);
    audio->event_pubsub = vesk_pubsub_alloc();
    return audio;
}

void check_record(const Audio* audio) {
    vesk_check(audio != nullptr);
}

}  // namespace

int32_t audio_srv(void*) {
    Audio* audio = audio_alloc();
    vesk_record_create(RECORD_AUDIO, audio);
    for (;;) vesk_event_loop_run(audio->event_loop);
}

bool audio_play_file(Audio* audio, const char* file_name) {
    check_record(audio);
    vesk_check(file_name != nullptr);
    return vesk_service_call(audio->message_queue, AudioRequestPlayFile{file_name});
}

void audio_stop(Audio* audio) {
    check_record(audio);
    vesk_check(vesk_service_post(audio->message_queue, AudioRequestStop{}, VeskWaitForever) ==
               VeskStatusOk);
}

void audio_set_volume(Audio* audio, float volume) {
    check_record(audio);
    vesk_check(volume >= 0.0f && volume <= 1.0f);
    vesk_check(vesk_service_post(audio->message_queue, AudioRequestSetVolume{volume},
                                 VeskWaitForever) == VeskStatusOk);
}

bool audio_play_asset_bounded(Audio* audio, const char* app_id, const char* path, bool* started,
                              uint32_t timeout_ms) {
    check_record(audio);
    vesk_check(app_id != nullptr && path != nullptr && started != nullptr);
    AudioRequestPlayAsset request = {};
    if (strlen(app_id) >= sizeof request.app_id || strlen(path) >= sizeof request.path) {
        *started = false;
        return true;
    }
    strcpy(request.app_id, app_id);
    strcpy(request.path, path);
    return vesk_service_call_bounded(audio->message_queue, request, started,
                                     vesk_ms_to_ticks(timeout_ms));
}

bool audio_stop_bounded(Audio* audio, uint32_t timeout_ms) {
    check_record(audio);
    return vesk_service_post(audio->message_queue, AudioRequestStop{},
                             vesk_ms_to_ticks(timeout_ms)) == VeskStatusOk;
}

bool audio_set_volume_bounded(Audio* audio, float volume, uint32_t timeout_ms) {
    check_record(audio);
    vesk_check(volume >= 0.0f && volume <= 1.0f);
    return vesk_service_post(audio->message_queue, AudioRequestSetVolume{volume},
                             vesk_ms_to_ticks(timeout_ms)) == VeskStatusOk;
}

bool audio_get_volume_bounded(Audio* audio, float* volume, uint32_t timeout_ms) {
    check_record(audio);
    vesk_check(volume != nullptr);
    return vesk_service_call_bounded(audio->message_queue, AudioRequestGetVolume{}, volume,
                                     vesk_ms_to_ticks(timeout_ms));
}

float audio_get_volume(Audio* audio) {
    check_record(audio);
    return vesk_service_call(audio->message_queue, AudioRequestGetVolume{});
}

VeskPubSub* audio_get_pubsub(Audio* audio) {
    check_record(audio);
    return audio->event_pubsub;
}
