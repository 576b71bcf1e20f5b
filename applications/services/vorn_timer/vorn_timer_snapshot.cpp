/*
 * Turns a VornTimerSnapshot into the unformatted JSON snapshot document and back, and checks a
 * read snapshot's values. Writing builds the root object, adds the type name, hands the inner
 * object to the writer of that type (each begins with the common part), then adds the look and the
 * root time stamp. Reading parses the text, finds "snapshot", reads the type name into a local,
 * reads that type's members, only then stores the type, and takes the look or the default look;
 * the root time stamp is read last. Reading checks presence and shape only, so value ranges such
 * as the 24-hour limit are checked only by vorn_timer_snapshot_is_valid.
 */
#include "vorn_timer_snapshot.h"

#include <string.h>

#include <toolbox/json_field.h>
#include <toolbox/json_text.h>
#include <vesk/core/check.h>

#include "vorn_timer_common.h"

const VornAppConfig vorn_timer_snapshot_default_app_config = {"vorn", true, false};

// Indexed by VornTimerSnapshotType, so the order must follow the enumeration's values 0 to 3; the
// reader looks a read name up in this same table to get the type back.
const char* const snapshot_type_values[VornTimerSnapshotTypeMax] = {"NOT_STARTED", "INFINITE",
                                                                    "SIMPLE", "INTERVAL"};

// Written first by every running type, so each inner object carries "card_id" and "is_paused"
// right after "type".
void vorn_timer_snapshot_serialize_snapshot_common(cJSON* inner,
                                                   const VornTimerSnapshotCommon* common) {
    vorn_timer_common_add_string(inner, "card_id", common->card_id);
    vorn_timer_common_add_bool(inner, "is_paused", common->is_paused);
}

void vorn_timer_snapshot_serialize_snapshot_infinite(cJSON* inner,
                                                     const VornTimerSnapshotInfinite* infinite) {
    vorn_timer_snapshot_serialize_snapshot_common(inner, &infinite->common);
}

void vorn_timer_snapshot_serialize_snapshot_simple(cJSON* inner,
                                                   const VornTimerSnapshotSimple* simple) {
    vorn_timer_snapshot_serialize_snapshot_common(inner, &simple->common);
    vorn_timer_common_add_number(inner, "time_left_ms", simple->time_left_ms);
}

void vorn_timer_snapshot_serialize_snapshot_interval(cJSON* inner,
                                                     const VornTimerSnapshotInterval* interval) {
    vorn_timer_snapshot_serialize_snapshot_common(inner, &interval->common);
    // The three state values are uint32_t and so stay exact as JSON numbers.
    vorn_timer_common_add_number(inner, "current_interval", interval->state.index);
    vorn_timer_common_add_number(inner, "current_interval_time_total_ms",
                                 interval->state.time_total_ms);
    vorn_timer_common_add_number(inner, "current_interval_time_left_ms",
                                 interval->state.time_left_ms);
    cJSON* settings = vorn_timer_common_add_object(inner, "interval_settings");
    vorn_timer_common_serialize_interval_config(settings, &interval->config);
}

// Both checks come before snapshot_type_values is indexed with the type, so an out-of-range type
// stops the system instead of reading past the table.
char* vorn_timer_snapshot_serialize(const VornTimerSnapshot* snapshot) {
    vesk_check(snapshot != nullptr);
    vesk_check(snapshot->type < VornTimerSnapshotTypeMax);
    // Comes before the first cJSON call so the tree and the printed text are allocated in the
    // system heap, where the caller frees the text.
    json_text_use_system_heap();
    cJSON* root = cJSON_CreateObject();
    vesk_check(root != nullptr);
    cJSON* inner = vorn_timer_common_add_object(root, "snapshot");
    vorn_timer_common_add_string(inner, "type", snapshot_type_values[snapshot->type]);
    switch (snapshot->type) {
        case VornTimerSnapshotTypeInfinite:
            vorn_timer_snapshot_serialize_snapshot_infinite(inner, &snapshot->infinite);
            break;
        case VornTimerSnapshotTypeSimple:
            vorn_timer_snapshot_serialize_snapshot_simple(inner, &snapshot->simple);
            break;
        case VornTimerSnapshotTypeInterval:
            vorn_timer_snapshot_serialize_snapshot_interval(inner, &snapshot->interval);
            break;
        default:
            break;  // NotStarted has no members of its own
    }
    // The look goes inside the inner object after the type's members; the time stamp sits at the
    // root beside "snapshot".
    vorn_timer_common_serialize_app_config(inner, &snapshot->app_config);
    // The int64_t becomes a double, exact for any value below 2^53 milliseconds.
    vorn_timer_common_add_number(root, "snapshot_timestamp_ms",
                                 static_cast<double>(snapshot->timestamp_ms));
    char* text = cJSON_PrintUnformatted(root);
    vesk_check(text != nullptr);
    // The printed text is its own allocation, so the tree can be freed here while the text is
    // returned.
    cJSON_Delete(root);
    return text;
}

// Both fields are read into locals and copied only when both succeed, so on failure the record is
// left as it was. The length-bounded read lets a longer id fail, and the strlen test also fails a
// shorter one: a 35-character id passes the bound but not the length test.
bool vorn_timer_snapshot_deserialize_snapshot_common(const cJSON* inner,
                                                     VornTimerSnapshotCommon* common) {
    JsonFieldReader fields = json_field_reader(inner);
    const char* card_id = nullptr;
    bool is_paused = false;
    if (!json_field_text(&fields, "card_id", &card_id, kVornTimerCardIdLength) ||
        strlen(card_id) != kVornTimerCardIdLength ||
        !json_field_bool(&fields, "is_paused", &is_paused)) {
        return false;
    }
    // Copies the 36 characters and the terminator.
    memcpy(common->card_id, card_id, kVornTimerCardIdLength + 1);
    common->is_paused = is_paused;
    return true;
}

bool vorn_timer_snapshot_deserialize_snapshot_infinite(const cJSON* inner,
                                                       VornTimerSnapshotInfinite* infinite) {
    return vorn_timer_snapshot_deserialize_snapshot_common(inner, &infinite->common);
}

// The common part is read first; a fresh reader over the same object then reads the time left.
bool vorn_timer_snapshot_deserialize_snapshot_simple(const cJSON* inner,
                                                     VornTimerSnapshotSimple* simple) {
    if (!vorn_timer_snapshot_deserialize_snapshot_common(inner, &simple->common)) return false;
    JsonFieldReader fields = json_field_reader(inner);
    return json_field_number_clamped(&fields, "time_left_ms", &simple->time_left_ms);
}

// The three state reads are not checked one by one; the reader's state is checked once at the end,
// and the interval configuration is read only when that passed. On failure some state fields may
// already be written.
bool vorn_timer_snapshot_deserialize_snapshot_interval(const cJSON* inner,
                                                       VornTimerSnapshotInterval* interval) {
    if (!vorn_timer_snapshot_deserialize_snapshot_common(inner, &interval->common)) return false;
    JsonFieldReader fields = json_field_reader(inner);
    VornTimerIntervalState& state = interval->state;
    json_field_number_clamped(&fields, "current_interval", &state.index);
    json_field_number_clamped(&fields, "current_interval_time_total_ms", &state.time_total_ms);
    json_field_number_clamped(&fields, "current_interval_time_left_ms", &state.time_left_ms);
    const JsonFieldReader settings = json_field_object(&fields, "interval_settings");
    return json_field_reader_ok(&fields) &&
           vorn_timer_common_deserialize_interval_config(settings.object, &interval->config);
}

bool vorn_timer_snapshot_deserialize_snapshot_type(const cJSON* inner,
                                                   VornTimerSnapshotType* type) {
    JsonFieldReader fields = json_field_reader(inner);
    return json_field_enum(&fields, "type", snapshot_type_values, type);
}

// The type goes into a local set to Max and is stored only after its members were read. On failure
// the union may already hold part of the new members while the type still names the old one.
bool vorn_timer_snapshot_deserialize_snapshot(const cJSON* inner, VornTimerSnapshot* snapshot) {
    VornTimerSnapshotType type = VornTimerSnapshotTypeMax;
    if (!vorn_timer_snapshot_deserialize_snapshot_type(inner, &type)) return false;
    bool members = true;
    switch (type) {
        case VornTimerSnapshotTypeInfinite:
            members = vorn_timer_snapshot_deserialize_snapshot_infinite(inner, &snapshot->infinite);
            break;
        case VornTimerSnapshotTypeSimple:
            members = vorn_timer_snapshot_deserialize_snapshot_simple(inner, &snapshot->simple);
            break;
        case VornTimerSnapshotTypeInterval:
            members = vorn_timer_snapshot_deserialize_snapshot_interval(inner, &snapshot->interval);
            break;
        default:
            break;  // NotStarted needs nothing more
    }
    if (!members) return false;
    snapshot->type = type;
    // A missing or partly read look is replaced whole by the default look.
    const cJSON* look_item = nullptr;
    // The status is ignored: when the look cannot be read whole, the default look is used below.
    json_field_read_object(inner, "vorn_bar_settings", &look_item);
    // Read into a local, so a partly read look never reaches the snapshot.
    VornAppConfig look = {};
    if (vorn_timer_common_deserialize_app_config(look_item, &look)) {
        snapshot->app_config = look;
    } else {
        snapshot->app_config = vorn_timer_snapshot_default_app_config;
    }
    return true;
}

// cJSON_Delete accepts nullptr, so the parsed tree is freed on every path, including text that
// does not parse. The time stamp is read only after the inner object, so a document without it
// returns false even though the snapshot was already filled.
bool vorn_timer_snapshot_deserialize(VornTimerSnapshot* snapshot, const char* text, size_t length) {
    vesk_check(snapshot != nullptr);
    cJSON* root = json_text_parse(text, length);
    const cJSON* inner = nullptr;
    const bool ok = json_field_read_object(root, "snapshot", &inner) == JsonFieldStatusOk &&
                    vorn_timer_snapshot_deserialize_snapshot(inner, snapshot) &&
                    json_field_read_number_clamped(root, "snapshot_timestamp_ms",
                                                   &snapshot->timestamp_ms) == JsonFieldStatusOk;
    cJSON_Delete(root);
    return ok;
}

// NotStarted passes without any check on the look; every other type needs the theme name first.
// The card id is read through the union's common member, which every type's record begins with.
bool vorn_timer_snapshot_is_valid(const VornTimerSnapshot* snapshot) {
    vesk_check(snapshot != nullptr);
    if (snapshot->type == VornTimerSnapshotTypeNotStarted) return true;
    const VornAppConfig& look = snapshot->app_config;
    if (!vorn_timer_common_is_valid_theme_name(look.theme_name, sizeof look.theme_name)) {
        return false;
    }
    switch (snapshot->type) {
        case VornTimerSnapshotTypeInfinite:
            return vorn_timer_common_is_valid_card_id(snapshot->common.card_id);
        case VornTimerSnapshotTypeSimple:
            return vorn_timer_common_is_valid_card_id(snapshot->common.card_id) &&
                   snapshot->simple.time_left_ms <= kVornTimerSimpleTimeMaxMs;
        case VornTimerSnapshotTypeInterval: {
            const VornTimerIntervalState& state = snapshot->interval.state;
            // Example: a total of 1500000 ms with 1600000 ms left fails, since time left may not
            // exceed the interval's total.
            return vorn_timer_common_is_valid_card_id(snapshot->common.card_id) &&
                   vorn_timer_common_is_valid_interval_config(&snapshot->interval.config) &&
                   state.index <= kVornTimerIntervalIndexMax &&
                   state.time_left_ms <= state.time_total_ms &&
                   state.time_left_ms <= kVornTimerIntervalTimeMaxMs;
        }
        default:
            // VornTimerSnapshotTypeMax or any value past it is never valid.
            return false;
    }
}
