// The sound settings' model over the audio service (record "audio"): its volume as a percent.
#pragma once

#include <stdint.h>

#include <vesk/core/vesk_string.h>

typedef struct VolumeModel VolumeModel;

// Opens and closes "audio".
VolumeModel* volume_model_alloc(void);
void volume_model_free(VolumeModel* model);
// 0..100, a multiple of 5.
uint8_t volume_model_get(VolumeModel* model);
// A volume above 100 stops the system.
void volume_model_set(VolumeModel* model, uint8_t volume);
// "<volume>%".
void volume_model_format(VolumeModel* model, VeskString* out);
