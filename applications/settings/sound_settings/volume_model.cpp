/*
 * Gives the sound settings their volume as a percent over the audio record. alloc opens the record
 * and keeps its handle until free closes it. get and set convert through volume_levels, so a value
 * that is set reads back rounded up to a step of 5. format prints the current reading.
 */
#include "volume_model.h"

#include <audio.h>
#include <vesk/core/check.h>
#include <vesk/core/memmgr.h>
#include <vesk/core/record.h>

#include "volume_levels.h"

struct VolumeModel {
    Audio* audio;
};

VolumeModel* volume_model_alloc(void) {
    auto* model = static_cast<VolumeModel*>(memmgr_malloc(sizeof(VolumeModel)));
    model->audio = static_cast<Audio*>(vesk_record_open(RECORD_AUDIO));
    return model;
}

void volume_model_free(VolumeModel* model) {
    vesk_check(model != nullptr);
    vesk_record_close(RECORD_AUDIO);
    memmgr_free(model);
}

uint8_t volume_model_get(VolumeModel* model) {
    vesk_check(model != nullptr);
    return volume_to_model(audio_get_volume(model->audio));
}

void volume_model_set(VolumeModel* model, uint8_t volume) {
    vesk_check(model != nullptr && volume <= 100);
    audio_set_volume(model->audio, volume_from_model(volume));
}

void volume_model_format(VolumeModel* model, VeskString* out) {
    vesk_check(out != nullptr);
    // volume_to_model clamps to 1.0, so the percent is at most 100, and "100%" with its terminator
    // fits in 8 bytes.
    char text[8];
    volume_format(volume_model_get(model), text, sizeof(text));
    vesk_string_set_str(out, text);
}
