// AnimationPlayer's argument: "back:PATH" plays PATH on the back display; "front:PATH" (any text
// before the first colon other than "back") or a bare PATH plays it on the front display.
#pragma once

typedef struct {
    bool back;         // plays on the back display (else the front); the label goes to the other
    const char* path;  // inside the argument text (empty for an empty argument)
} AnimationPlayerTarget;

// A null argument counts as empty.
AnimationPlayerTarget animation_player_parse_args(const char* args);
