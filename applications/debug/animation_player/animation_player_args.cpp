// AnimationPlayer's argument; see animation_player_args.h.
#include "animation_player_args.h"

#include <string.h>

namespace {

constexpr char kBackPrefix[] = "back:";

}  // namespace

AnimationPlayerTarget animation_player_parse_args(const char* args) {
    // A null argument gives the front display and an empty path, which the application shows as a
    // load failure.
    if (args == nullptr) return {false, ""};
    const char* colon = strchr(args, ':');
    if (colon == nullptr) return {false, args};
    // Only the exact prefix "back:" selects the back display: "back:/a" gives back and "/a", while
    // "b:/a" gives front and "/a".
    return {strncmp(args, kBackPrefix, sizeof kBackPrefix - 1) == 0, colon + 1};
}
