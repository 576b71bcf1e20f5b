// The audio service: plays sound files from storage through the audio output (the SAI with its
// amplifier) and owns the playback volume. It runs in the thread "AudioSrv" (record "audio") and
// logs under the tag "Audio".
//
// A sound file (".snd") is raw signed 16-bit little-endian mono samples without a header, at the
// output's rate (44.1 kHz nominal), of any length. It streams through one buffer of 4096 samples
// that the output plays in an endless loop: while the output plays one half (Ping, the first
// 2048 samples, or Pong, the last 2048) the service refills the other from the file, scaled by
// the volume; a final partial half is padded with silence. One sound plays at a time: a new
// request replaces the current one.
//
// The volume (0.0..1.0, 1.0 by default) is kept as the number "volume" in "/data/audio.json" of
// the service's folder; a stored value outside 0..1 is clamped at start-up and written back.
//
// A null record or file name, or a volume outside 0..1, stops the system.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <vesk/core/pubsub.h>

#define RECORD_AUDIO "audio"

typedef struct Audio Audio;

typedef enum : uint8_t {
    AudioEventVolumeUpdate = 0,
} AudioEventType;

// Published on the service's pubsub, in the thread "AudioSrv".
typedef struct {
    AudioEventType type;
} AudioEvent;

// The service's entry (the service table's row "AudioSrv"); never returns.
int32_t audio_srv(void* context);

// Plays `file_name` (a storage path), replacing any sound that plays. Waits for the service:
// true once the file is open, its first 8192 bytes are in the buffer and the output runs; false
// (logged) when it cannot be opened ("Failed to open file: %s") or holds nothing ("Failed to load
// file data: %s"), and the output then stays stopped.
bool audio_play_file(Audio* audio, const char* file_name);
// Ends the playback at the output's next half-buffer notification; returns at once.
void audio_stop(Audio* audio);
// Sets, saves and announces (AudioEventVolumeUpdate) the volume; returns at once.
void audio_set_volume(Audio* audio, float volume);
// The volume; waits for the service.
float audio_get_volume(Audio* audio);
// The bounded forms, for threads that serve others: false when the service did not take the
// request (or, for those with an answer, did not answer) within `timeout_ms`.
//
// The folder of the applications' assets, and the size of an asset's folder or file name (the
// terminator included). audio_play_asset_bounded plays "<kAudioAssetsRoot>/<app_id>/<path>" as
// audio_play_file does (`started` its answer; a name too long to pass does not start): the
// caller checks that the names stay within the folder.
inline constexpr char kAudioAssetsRoot[] = "/ext/assets";
inline constexpr size_t kAudioAssetNameSize = 32;
bool audio_play_asset_bounded(Audio* audio, const char* app_id, const char* path, bool* started,
                              uint32_t timeout_ms);
bool audio_stop_bounded(Audio* audio, uint32_t timeout_ms);
bool audio_set_volume_bounded(Audio* audio, float volume, uint32_t timeout_ms);
bool audio_get_volume_bounded(Audio* audio, float* volume, uint32_t timeout_ms);
// The pubsub of AudioEvent.
VeskPubSub* audio_get_pubsub(Audio* audio);
