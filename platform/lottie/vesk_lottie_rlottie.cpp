// The Lottie engine of the simulator (vesk_lottie.h) on the host's rlottie.
//
// Files are read through the storage service's POSIX layer and handed to rlottie as text with an
// empty cache key, so that a changed file is read again. rlottie has no slots: the document is
// kept parsed (cJSON), a slot's apply rewrites the "k" (and "a", 0 unless the slot gives it) of
// every property whose "sid" is one of the slot's ids, and the rewritten text is loaded again;
// apply(0) loads the pristine text. The duration is the frame count over the frame rate,
// computed here (rlottie's own rounds the last frame off).
//
// rlottie rasterises in worker threads of its own, started at its first render: the engine's
// set-up makes that first render on a host thread, so the workers start as host threads of the
// simulator (on the host's processors, not the tasks' one), and every call into rlottie or into
// memory its workers share runs in a host heap scope, so that what the workers free or grow is
// the C library's memory, never the system heap's.
#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <pthread.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>

#include <cjson/cJSON.h>
#include <rlottie.h>

#include <host_heap_scope.h>
#include <storage_posix.h>
#include <toolbox/json_text.h>
#include <vesk_lottie.h>
#include <vesk_port.h>

struct VeskLottieAnimation {
    std::unique_ptr<rlottie::Animation> engine;
    cJSON* pristine = nullptr;  // the loaded document
    cJSON* current = nullptr;   // the document with the applied overrides (null: none applied)
    std::string pristine_text;
    std::map<uint32_t, cJSON*> slots;
    uint32_t next_slot = 1;
    size_t frame = 0;
};

struct VeskLottieCanvas {
    uint32_t* buffer = nullptr;
    uint32_t stride = 0;
    uint32_t width = 0;
    uint32_t height = 0;
    VeskLottieAnimation* animation = nullptr;
    bool drawn = false;
};

namespace {

// cJSON's memory is the process's routed allocator (the C library's here, in the host heap
// scope), whatever another user of the library set last: firmware that uses cJSON sets the system
// heap before each use (json_text.h) and may run between two of our calls (at a storage read).
// The routed free gives each block back where it came from, so both kinds of tree are freed
// right. Set before every use, with no kernel call between it and the use.
void use_routed_json_memory() {
    static cJSON_Hooks hooks = {malloc, free};
    cJSON_InitHooks(&hooks);
}

// A rewritten document may be at most this large (the overrides are small values).
constexpr size_t kMaxRewrittenSize = 2 * kVeskLottieMaxFileSize;
// A slot text may be at most this large.
constexpr size_t kMaxSlotTextSize = 4096;

bool read_file(const char* path, std::string* text) {
    const int fd = storage_posix_open(path, O_RDONLY);
    if (fd < 0) return false;
    const off_t size = storage_posix_lseek(fd, 0, SEEK_END);
    bool ok = size > 0 && static_cast<size_t>(size) <= kVeskLottieMaxFileSize &&
              storage_posix_lseek(fd, 0, SEEK_SET) == 0;
    if (ok) {
        text->assign(static_cast<size_t>(size), '\0');
        size_t got = 0;
        while (got < text->size()) {
            const ssize_t n = storage_posix_read(fd, text->data() + got, text->size() - got);
            if (n <= 0) break;
            got += static_cast<size_t>(n);
        }
        ok = got == text->size();
    }
    storage_posix_close(fd);
    return ok;
}

// The side "w" or "h" of the document's root, when it is a whole number within the bound.
bool side_within(const cJSON* root, const char* key) {
    const cJSON* side = cJSON_GetObjectItemCaseSensitive(root, key);
    if (!cJSON_IsNumber(side)) return false;
    const double v = side->valuedouble;
    return v >= 1 && v <= kVeskLottieMaxSide;
}

std::unique_ptr<rlottie::Animation> engine_of(const std::string& text) {
    return rlottie::Animation::loadFromData(text, std::string(), std::string());
}

void drop_picture(VeskLottieAnimation* a) {
    use_routed_json_memory();
    a->engine.reset();
    cJSON_Delete(a->pristine);
    cJSON_Delete(a->current);
    a->pristine = nullptr;
    a->current = nullptr;
    a->pristine_text.clear();
    for (auto& [id, slot] : a->slots) cJSON_Delete(slot);
    a->slots.clear();
    a->frame = 0;
}

// Every object under `node` whose "sid" is `sid` gets the slot's property value: its "k", and its
// "a" (0 when the value names none).
void override_sid(cJSON* node, const char* sid, const cJSON* value) {
    if (cJSON_IsObject(node)) {
        const cJSON* tag = cJSON_GetObjectItemCaseSensitive(node, "sid");
        if (cJSON_IsString(tag) && strcmp(tag->valuestring, sid) == 0) {
            const cJSON* k = cJSON_GetObjectItemCaseSensitive(value, "k");
            const cJSON* a = cJSON_GetObjectItemCaseSensitive(value, "a");
            if (k != nullptr) {
                cJSON_DeleteItemFromObjectCaseSensitive(node, "k");
                cJSON_AddItemToObject(node, "k", cJSON_Duplicate(k, true));
            }
            cJSON_DeleteItemFromObjectCaseSensitive(node, "a");
            cJSON_AddItemToObject(node, "a",
                                  a != nullptr ? cJSON_Duplicate(a, true) : cJSON_CreateNumber(0));
            return;
        }
    }
    for (cJSON* child = node->child; child != nullptr; child = child->next) {
        override_sid(child, sid, value);
    }
}

// Loads the document with its overrides; the engine stays as it was when rlottie refuses it.
bool reload(VeskLottieAnimation* a, const cJSON* document) {
    char* printed = cJSON_PrintUnformatted(document);
    if (printed == nullptr) return false;
    const std::string text(printed);
    cJSON_free(printed);
    if (text.size() > kMaxRewrittenSize) return false;
    std::unique_ptr<rlottie::Animation> engine = engine_of(text);
    if (!engine) return false;
    a->engine = std::move(engine);
    return true;
}

// The first render starts rlottie's workers from the thread that makes it; this one is a host
// thread of the simulator's.
void* first_render(void*) {
    static const char kDot[] =
        R"({"v":"5.7.0","fr":30,"ip":0,"op":1,"w":1,"h":1,"layers":[{"ty":4,"ip":0,"op":1,)"
        R"("st":0,"ks":{},"shapes":[{"ty":"rc","p":{"a":0,"k":[0,0]},"s":{"a":0,"k":[2,2]},)"
        R"("r":{"a":0,"k":0}},{"ty":"fl","c":{"a":0,"k":[1,1,1,1]},"o":{"a":0,"k":100}}]}]})";
    std::unique_ptr<rlottie::Animation> engine = engine_of(kDot);
    if (engine) {
        uint32_t pixel = 0;
        engine->renderSync(0, rlottie::Surface(&pixel, 1, 1, sizeof pixel));
    }
    return engine ? &errno : nullptr;  // any non-null pointer says it rendered
}

}  // namespace

bool vesk_lottie_engine_init(void) {
    static bool started = false;
    if (started) return true;
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    vesk_port_host_thread_attr(&attr);
    pthread_t thread;
    void* rendered = nullptr;
    const bool made = pthread_create(&thread, &attr, first_render, nullptr) == 0;
    pthread_attr_destroy(&attr);
    if (made) pthread_join(thread, &rendered);
    started = made && rendered != nullptr;
    return started;
}

VeskLottieAnimation* vesk_lottie_animation_alloc(void) {
    HostHeapScope scope;
    return new VeskLottieAnimation;
}

void vesk_lottie_animation_free(VeskLottieAnimation* animation) {
    if (animation == nullptr) return;
    HostHeapScope scope;
    drop_picture(animation);
    delete animation;
}

bool vesk_lottie_picture_load(VeskLottieAnimation* animation, const char* path) {
    if (animation == nullptr || path == nullptr) return false;
    // The text is the C library's memory too: a large file never presses on the system heap.
    HostHeapScope scope;
    drop_picture(animation);
    // The depth is judged before either parser (both recurse) sees the text.
    std::string text;
    if (!read_file(path, &text) ||
        !json_text_nesting_within(text.data(), text.size(), kVeskLottieMaxDepth)) {
        return false;
    }
    use_routed_json_memory();
    cJSON* document = cJSON_ParseWithLength(text.data(), text.size());
    if (!cJSON_IsObject(document) || !side_within(document, "w") || !side_within(document, "h")) {
        cJSON_Delete(document);
        return false;
    }
    std::unique_ptr<rlottie::Animation> engine = engine_of(text);
    size_t width = 0;
    size_t height = 0;
    if (engine) engine->size(width, height);
    if (!engine || width < 1 || height < 1 || width > kVeskLottieMaxSide ||
        height > kVeskLottieMaxSide || engine->totalFrame() < 1) {
        cJSON_Delete(document);
        return false;
    }
    animation->engine = std::move(engine);
    animation->pristine = document;
    animation->pristine_text = std::move(text);
    return true;
}

bool vesk_lottie_picture_get_size(VeskLottieAnimation* animation, float* width, float* height) {
    if (animation == nullptr || !animation->engine || width == nullptr || height == nullptr) {
        return false;
    }
    size_t w = 0;
    size_t h = 0;
    animation->engine->size(w, h);
    *width = static_cast<float>(w);
    *height = static_cast<float>(h);
    return true;
}

float vesk_lottie_animation_total_frame(VeskLottieAnimation* animation) {
    if (animation == nullptr || !animation->engine) return 0;
    return static_cast<float>(animation->engine->totalFrame());
}

float vesk_lottie_animation_duration(VeskLottieAnimation* animation) {
    if (animation == nullptr || !animation->engine) return 0;
    return static_cast<float>(static_cast<double>(animation->engine->totalFrame()) /
                              animation->engine->frameRate());
}

bool vesk_lottie_animation_frame(VeskLottieAnimation* animation, float frame) {
    if (animation == nullptr || !animation->engine || !isfinite(frame)) return false;
    const size_t total = animation->engine->totalFrame();
    const float last = total > 0 ? static_cast<float>(total - 1) : 0.0f;
    animation->frame = static_cast<size_t>(frame < 0 ? 0.0f : (frame > last ? last : frame));
    return true;
}

uint32_t vesk_lottie_slot_gen(VeskLottieAnimation* animation, const char* text) {
    if (animation == nullptr || text == nullptr || !animation->engine) return 0;
    const size_t length = strnlen(text, kMaxSlotTextSize + 1);
    if (length > kMaxSlotTextSize) return 0;
    HostHeapScope scope;
    use_routed_json_memory();
    cJSON* slot = cJSON_ParseWithLength(text, length);
    bool valid = cJSON_IsObject(slot) && slot->child != nullptr;
    for (const cJSON* entry = valid ? slot->child : nullptr; entry != nullptr;
         entry = entry->next) {
        valid = valid && cJSON_IsObject(cJSON_GetObjectItemCaseSensitive(entry, "p"));
    }
    if (!valid) {
        cJSON_Delete(slot);
        return 0;
    }
    const uint32_t id = animation->next_slot++;
    animation->slots[id] = slot;
    return id;
}

bool vesk_lottie_slot_apply(VeskLottieAnimation* animation, uint32_t id) {
    if (animation == nullptr || !animation->engine) return false;
    HostHeapScope scope;
    use_routed_json_memory();
    if (id == 0) {
        if (animation->current == nullptr) return true;
        std::unique_ptr<rlottie::Animation> engine = engine_of(animation->pristine_text);
        if (!engine) return false;
        animation->engine = std::move(engine);
        cJSON_Delete(animation->current);
        animation->current = nullptr;
        return true;
    }
    const auto found = animation->slots.find(id);
    if (found == animation->slots.end()) return false;
    cJSON* document =
        cJSON_Duplicate(animation->current ? animation->current : animation->pristine, true);
    if (document == nullptr) return false;
    for (const cJSON* entry = found->second->child; entry != nullptr; entry = entry->next) {
        override_sid(document, entry->string, cJSON_GetObjectItemCaseSensitive(entry, "p"));
    }
    if (!reload(animation, document)) {
        cJSON_Delete(document);
        return false;
    }
    cJSON_Delete(animation->current);
    animation->current = document;
    return true;
}

bool vesk_lottie_slot_del(VeskLottieAnimation* animation, uint32_t id) {
    if (animation == nullptr) return false;
    HostHeapScope scope;
    use_routed_json_memory();
    const auto found = animation->slots.find(id);
    if (found == animation->slots.end()) return false;
    cJSON_Delete(found->second);
    animation->slots.erase(found);
    return true;
}

VeskLottieCanvas* vesk_lottie_canvas_alloc(void) {
    HostHeapScope scope;
    return new VeskLottieCanvas;
}

void vesk_lottie_canvas_free(VeskLottieCanvas* canvas) {
    HostHeapScope scope;
    delete canvas;
}

bool vesk_lottie_canvas_target(VeskLottieCanvas* canvas, uint32_t* buffer, uint32_t stride,
                               uint32_t width, uint32_t height) {
    if (canvas == nullptr || buffer == nullptr || width < 1 || height < 1 || stride < width ||
        width > kVeskLottieMaxSide || height > kVeskLottieMaxSide) {
        return false;
    }
    *canvas = {buffer, stride, width, height, canvas->animation, false};
    return true;
}

bool vesk_lottie_canvas_push(VeskLottieCanvas* canvas, VeskLottieAnimation* animation) {
    if (canvas == nullptr || animation == nullptr) return false;
    canvas->animation = animation;
    return true;
}

bool vesk_lottie_canvas_update(VeskLottieCanvas* canvas) {
    return canvas != nullptr && canvas->buffer != nullptr && canvas->animation != nullptr &&
           canvas->animation->engine != nullptr;
}

bool vesk_lottie_canvas_draw(VeskLottieCanvas* canvas) {
    if (!vesk_lottie_canvas_update(canvas)) return false;
    HostHeapScope scope;
    for (uint32_t y = 0; y < canvas->height; y++) {
        memset(canvas->buffer + size_t{y} * canvas->stride, 0, size_t{canvas->width} * 4);
    }
    canvas->animation->engine->renderSync(
        canvas->animation->frame,
        rlottie::Surface(canvas->buffer, canvas->width, canvas->height, size_t{canvas->stride} * 4),
        false);
    canvas->drawn = true;
    return true;
}

bool vesk_lottie_canvas_sync(VeskLottieCanvas* canvas) {
    return canvas != nullptr && canvas->drawn;
}
