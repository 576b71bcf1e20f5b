// The audio routes; see http_api_audio.h.
#include "http_api_audio.h"

#include <stdlib.h>
#include <string.h>

#include <audio.h>
#include <mongoose.h>
#include <vesk/core/record.h>

#include "http_api_root.h"
#include "http_path.h"
#include "http_reply.h"

namespace {

// Sent with 503 when no audio record exists; nothing is opened then.
constexpr char kNotAvailable[] = "Audio service not available";
constexpr char kNoAnswer[] = "Audio service did not answer";
// A fourth digit still fits, so "1000" is read as four characters and refused by the length rule
// rather than cut to "100".
constexpr size_t kVolumeSize = 5;  // "100" and room to see a longer value

Audio* open_audio(struct mg_connection* c, struct mg_http_message* hm) {
    // The record is checked first so a missing audio service is answered at once instead of being
    // opened.
    if (!vesk_record_exists(RECORD_AUDIO)) {
        http_reply_error(c, hm, 503, kNotAvailable);
        return nullptr;
    }
    return static_cast<Audio*>(vesk_record_open(RECORD_AUDIO));
}

// Used by the commands that only need the service to take the request: stop and set volume.
void reply_sent(struct mg_connection* c, struct mg_http_message* hm, bool answered) {
    if (answered) {
        http_reply_ok(c, hm);
    } else {
        http_reply_error(c, hm, 503, kNoAnswer);
    }
}

// A file below the application's folder: relative, and no way out of it.
bool is_asset_file(const char* path) {
    // For example "music/intro.wav" passes, while "", "/etc/x" and any path with a "." or ".."
    // segment are refused.
    return path[0] != '\0' && path[0] != '/' && !http_path_has_bad_segment(mg_str(path));
}

bool play(struct mg_connection* c, struct mg_http_message* hm) {
    char app_id[kAudioAssetNameSize], path[kAudioAssetNameSize];
    // A query without "app_id" (the -4 result) or an empty query leaves the request to other
    // handlers by returning false.
    if (mg_http_get_var(&hm->query, "app_id", app_id, sizeof app_id) == -4 || hm->query.len == 0) {
        return false;
    }
    const int path_len = mg_http_get_var(&hm->query, "path", path, sizeof path);
    // Both names are checked before the service is opened, so a bad request never reaches it.
    if (path_len <= 0 || !http_path_is_plain_name(mg_str(app_id)) || !is_asset_file(path)) {
        http_reply_error(c, hm, 400, "Bad Request");
        return true;
    }
    Audio* audio = open_audio(c, hm);
    if (audio == nullptr) return true;
    bool started = false;
    const bool answered =
        audio_play_asset_bounded(audio, app_id, path, &started, kHttpApiServiceWaitMs);
    vesk_record_close(RECORD_AUDIO);
    if (!answered) {
        http_reply_error(c, hm, 503, kNoAnswer);
    } else if (!started) {
        // The service answered but did not start the file; this reads as a bad request, not as an
        // unavailable service.
        http_reply_error(c, hm, 400, "Bad Request");
    } else {
        http_reply_ok(c, hm);
    }
    return true;
}

void stop(struct mg_connection* c, struct mg_http_message* hm) {
    Audio* audio = open_audio(c, hm);
    if (audio == nullptr) return;
    const bool taken = audio_stop_bounded(audio, kHttpApiServiceWaitMs);
    vesk_record_close(RECORD_AUDIO);
    reply_sent(c, hm, taken);
}

void get_volume(struct mg_connection* c, struct mg_http_message* hm) {
    Audio* audio = open_audio(c, hm);
    if (audio == nullptr) return;
    float volume = 0;
    const bool answered = audio_get_volume_bounded(audio, &volume, kHttpApiServiceWaitMs);
    vesk_record_close(RECORD_AUDIO);
    if (!answered) {
        http_reply_error(c, hm, 503, kNoAnswer);
        return;
    }
    char body[32];
    // A hundredth more than the float holds, so that 0.29f reads 29 and not 28.
    mg_snprintf(body, sizeof body, "{\"volume\":%lu}\n",
                static_cast<unsigned long>(volume * 100.0f + 0.001f));
    http_reply_json(c, hm, 200, body);
}

void set_volume(struct mg_connection* c, struct mg_http_message* hm) {
    char text[kVolumeSize];
    const int n = mg_http_get_var(&hm->query, "volume", text, sizeof text);
    // One to three characters; the digit check below refuses anything else, for example "7a".
    bool valid = n > 0 && n <= 3;
    unsigned value = 0;
    for (int i = 0; valid && i < n; ++i) {
        if (text[i] < '0' || text[i] > '9') valid = false;
        value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    // For example "100" sets 1.0, "0" sets 0.0 and "101" is refused with 400.
    if (!valid || value > 100) {
        http_reply_error(c, hm, 400, "Bad Request");
        return;
    }
    Audio* audio = open_audio(c, hm);
    if (audio == nullptr) return;
    const bool taken =
        audio_set_volume_bounded(audio, static_cast<float>(value) / 100.0f, kHttpApiServiceWaitMs);
    vesk_record_close(RECORD_AUDIO);
    reply_sent(c, hm, taken);
}

bool audio_callback(const VeskString* rest, struct mg_connection* c, struct mg_http_message* hm,
                    void*) {
    // DELETE "play" stops; methods other than POST and DELETE on "play" are left to other
    // handlers.
    if (vesk_string_equal_str(rest, "play")) {
        if (http_method_is(hm, "POST")) return play(c, hm);
        if (!http_method_is(hm, "DELETE")) return false;
        stop(c, hm);
    } else if (vesk_string_equal_str(rest, "volume")) {
        if (http_method_is(hm, "GET")) {
            get_volume(c, hm);
        } else if (http_method_is(hm, "POST")) {
            set_volume(c, hm);
        } else {
            return false;
        }
    } else {
        return false;
    }
    return true;
}

// The method "*" lets every method reach audio_callback, which does its own matching.
const HttpHandler kAudioRow = {
    .uri = "audio",
    .method = "*",
    .type = HttpHandlerCustom,
    .custom = {nullptr, nullptr, audio_callback, nullptr},
};

}  // namespace

void http_api_audio_register(void) {
    http_api_root_register(HttpApiRowAudio, &kAudioRow);
}
