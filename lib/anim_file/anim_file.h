// Frame-animation files on storage: opens and checks a ".anim" file, then produces one RGB888
// image per display frame into the caller's buffer, section by section (anim_file_reader.h has
// the sequencing and reporting rules). A file that is refused, or a frame that cannot be read or
// decoded, logs "Load error" under the tag "AnimFile". Null arguments are broken invariants.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <storage.h>

#include "anim_file_format.h"

typedef struct AnimFile AnimFile;

// Opens `path` (an existing file), checks its header and sections and requests section
// "default" without play flags; null when the file is missing or refused.
AnimFile* anim_file_alloc(Storage* storage, const char* path);

// Frees the reader's buffers and closes the file; the output buffer stays the caller's.
void anim_file_free(AnimFile* anim);

// Sets the output buffer (AnimFileInfo.out_buffer_size bytes) once, before the first frame.
void anim_file_set_out_buf(AnimFile* anim, uint8_t* buffer);

AnimFileInfo anim_file_info(AnimFile* anim);

// Requests the last section named `name` with the play flags; false when none has the name.
bool anim_file_set_section(AnimFile* anim, AnimFilePlayFlag flags, const char* name);

// One display-frame step: the output buffer then holds the image to show.
AnimFileFrameInfo anim_file_frame(AnimFile* anim);
