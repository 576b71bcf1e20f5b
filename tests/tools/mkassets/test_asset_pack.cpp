// The asset pack that tools/mkassets makes in the build folder, walked file by file through the
// firmware's own readers: every frame animation opens, holds the sections the manifest asks for
// and plays each of its sections to the end without an error; every image decodes with the GUI
// library at the size its name gives; every theme reads as the timer reads it and names a
// background of the pack; the Lottie files hold their slots, play in the Lottie engine and their
// slots move what they tag; the sounds are whole 16-bit samples of their length. Two runs of the
// tool write the same tree, the tree holds the manifest's files and nothing else, and the source
// check finds the asset paths that the manifest lacks.
#include <gtest/gtest.h>

#include <dirent.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <cjson/cJSON.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include <anim_file/anim_file.h>
#include <toolbox/json_text.h>
#include <toolbox/storage/json_config.h>
#include <storage_posix.h>
#include <vesk_lottie.h>

#include "host_test_support.h"
#include "log_capture_support.h"
#include "lvgl.h"
#include "lvgl_memory_fs.h"
#include "storage_test_support.h"

using vesk_test::HostTempDir;
using vesk_test::read_whole_file;
using vesk_test::run_command;
using vesk_test::shell_quote;

namespace {

using Bytes = std::vector<uint8_t>;

const std::string kPack = VESK_ASSET_PACK_DIR;
const std::string kTool = std::string(VESK_PROJECT_DIR) + "/tools/mkassets/mkassets";

// One entry of the pack's manifest.json.
struct Asset {
    std::string path, kind, colour, bg;
    int width = 0, height = 0, min_frames = 0, ms = 0;
    std::vector<std::string> sections, sids;
    Bytes bytes;  // the file of the build's tree
};

std::vector<std::string> strings(const cJSON* array) {
    std::vector<std::string> out;
    const cJSON* item;
    cJSON_ArrayForEach(item, array) out.emplace_back(item->valuestring);
    return out;
}

// The manifest and every file of the tree, read before any firmware run (cJSON's memory is the
// host's here).
const std::vector<Asset>& assets() {
    static const std::vector<Asset> list = [] {
        std::vector<Asset> out;
        const Bytes text = read_whole_file(kPack + "/manifest.json");
        cJSON* root =
            cJSON_ParseWithLength(reinterpret_cast<const char*>(text.data()), text.size());
        EXPECT_NE(root, nullptr) << "no manifest.json in " << kPack;
        const cJSON* entry;
        cJSON_ArrayForEach(entry, root) {
            Asset a;
            auto text_of = [&](const char* key) {
                const cJSON* v = cJSON_GetObjectItem(entry, key);
                return cJSON_IsString(v) ? std::string(v->valuestring) : std::string();
            };
            auto number = [&](const char* key) {
                const cJSON* v = cJSON_GetObjectItem(entry, key);
                return cJSON_IsNumber(v) ? v->valueint : 0;
            };
            a.path = text_of("path");
            a.kind = text_of("kind");
            a.colour = text_of("colour");
            a.bg = text_of("bg");
            a.width = number("width");
            a.height = number("height");
            a.min_frames = number("min_frames");
            a.ms = number("ms");
            a.sections = strings(cJSON_GetObjectItem(entry, "sections"));
            a.sids = strings(cJSON_GetObjectItem(entry, "sids"));
            a.bytes = read_whole_file(kPack + a.path);
            out.push_back(a);
        }
        cJSON_Delete(root);
        return out;
    }();
    return list;
}

std::vector<const Asset*> of_kind(const char* kind) {
    std::vector<const Asset*> out;
    for (const Asset& a : assets())
        if (a.kind == kind) out.push_back(&a);
    return out;
}

// The size the file's name gives ("_WxH" before the ending), or 0 x 0.
std::pair<int, int> named_size(const std::string& path) {
    int w = 0, h = 0, used = 0;
    const size_t at = path.rfind('_');
    if (at == std::string::npos ||
        sscanf(path.c_str() + at, "_%dx%d.%*[a-z]%n", &w, &h, &used) != 2 ||
        at + used != path.size())
        return {0, 0};
    return {w, h};
}

// What a firmware run found wrong, kept outside the system heap (as the log capture is) so it
// can be reported after the run: one line a fault.
struct Faults {
    char text[64 * 1024];
    size_t size = 0;
    void add(const std::string& line) {
        const size_t n = std::min(line.size() + 1, sizeof text - size);
        memcpy(text + size, (line + "\n").data(), n);
        size += n;
    }
    void report() const {
        if (size) ADD_FAILURE() << std::string(text, size);
    }
};

uint32_t get32(const Bytes& b, size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// The names of the section records of a frame-animation file, in file order.
std::vector<std::string> section_names(const Bytes& b) {
    std::vector<std::string> names;
    const size_t end = 36 + get32(b, 16);
    for (size_t at = 36; at + 14 <= end && at + 14 <= b.size();) {
        const char* name = reinterpret_cast<const char*>(&b[at + 13]);
        const size_t length = strnlen(name, end - at - 13);
        names.emplace_back(name, length);
        at += 14 + length;
    }
    return names;
}

// Every file below `folder`, as paths relative to `base`.
void files_below(const std::string& base, const std::string& folder, std::set<std::string>* out) {
    DIR* dir = opendir((base + folder).c_str());
    if (dir == nullptr) return;
    while (dirent* e = readdir(dir)) {
        const std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        const std::string path = folder + "/" + name;
        if (stat((base + path).c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode))
            files_below(base, path, out);
        else
            out->insert(path);
    }
    closedir(dir);
}

}  // namespace

// The build's run of the tool and a fresh run give one checksum list, and the list the build
// wrote beside its tree is that list too.
TEST(AssetPack, TwoRunsWriteTheSameTree) {
    HostTempDir dir("mkassets");
    const auto r = run_command(kTool + " build " + shell_quote(dir.file("again")));
    ASSERT_EQ(r.status, 0) << r.output;
    const auto again = run_command(kTool + " checksums " + shell_quote(dir.file("again")));
    const auto built = run_command(kTool + " checksums " + shell_quote(kPack));
    ASSERT_EQ(again.status, 0) << again.output;
    EXPECT_EQ(again.output, built.output) << "the build's tree is not what the tool makes now";
    const Bytes listed = read_whole_file(kPack + "/checksums.txt");
    EXPECT_EQ(std::string(listed.begin(), listed.end()), built.output);
    EXPECT_EQ(static_cast<size_t>(std::count(listed.begin(), listed.end(), '\n')), assets().size());
}

// Every file of the manifest is in the tree, and the tree has no other.
TEST(AssetPack, TreeHoldsTheManifestsFilesAndNoOther) {
    std::set<std::string> listed, found;
    for (const Asset& a : assets()) listed.insert(a.path);
    files_below(kPack, "/ext", &found);
    files_below(kPack, "/bkp", &found);
    EXPECT_GT(listed.size(), 140u);
    EXPECT_EQ(found, listed);
}

// Each animation opens on the storage service, has the size of its name and the manifest's colour
// format, holds the sections the manifest asks for (and "default" with its least display frames),
// and every section of the file, requested without play flags, plays to its end: no step reports
// an error, and the step after the last frame reports Finished.
TEST(AssetPack, AnimationsPlayEverySectionToItsEnd) {
    const std::vector<const Asset*> anims = of_kind("anim");
    ASSERT_GT(anims.size(), 30u);
    static Faults faults;
    static vesk_test::LogCapture log;
    static const std::vector<const Asset*>* list;
    list = &anims;
    vesk_test::run_firmware(
        [] {
            vesk_log_add_handler({vesk_test::LogCapture::handler, &log});
            storage_test::Card card;
            Storage* storage = storage_test::start_storage(&card);
            for (const Asset* a : *list) {
                auto fault = [&](const std::string& what) { faults.add(a->path + ": " + what); };
                if (!storage_simply_write_entire_file(storage, "/ext/asset.anim", a->bytes.data(),
                                                      a->bytes.size())) {
                    fault("could not be stored");
                    continue;
                }
                AnimFile* anim = anim_file_alloc(storage, "/ext/asset.anim");
                if (anim == nullptr) {
                    fault("refused");
                    continue;
                }
                const AnimFileInfo info = anim_file_info(anim);
                const auto [w, h] = named_size(a->path);
                if (static_cast<int>(info.width) != w || static_cast<int>(info.height) != h)
                    fault("not the size of its name");
                if (a->bytes[11] != (a->colour == "gray4" ? 1 : 0)) fault("not its colour format");
                if (static_cast<int>(info.frames) < a->min_frames)
                    fault("\"default\" is shorter than it must be");
                std::vector<uint8_t> out(info.out_buffer_size);
                anim_file_set_out_buf(anim, out.data());
                const std::vector<std::string> names = section_names(a->bytes);
                for (const std::string& required : a->sections)
                    if (std::find(names.begin(), names.end(), required) == names.end())
                        fault("has no section \"" + required + "\"");
                for (const std::string& name : names) {
                    if (!anim_file_set_section(anim, AnimFilePlayFlagNone, name.c_str())) {
                        fault("cannot play \"" + name + "\"");
                        continue;
                    }
                    bool finished = false;
                    for (size_t step = 0; step <= info.frames + 2 && !finished; ++step) {
                        const AnimFileFrameInfo f = anim_file_frame(anim);
                        if (f.flags & AnimFileFrameFlagError) fault("an error in \"" + name + "\"");
                        finished = (f.flags & AnimFileFrameFlagFinished) != 0;
                    }
                    if (!finished) fault("\"" + name + "\" does not end");
                }
                anim_file_free(anim);
            }
        },
        vesk_test::virtual_time());
    faults.report();
    EXPECT_EQ(log.text().find("Load error"), std::string::npos) << log.text();
}

// Each image decodes with the GUI library's decoder at the size its name gives, in the colour
// format the manifest names.
TEST(AssetPack, ImagesDecodeAtTheSizeOfTheirName) {
    const std::map<std::string, uint8_t> formats = {{"ARGB8888", LV_COLOR_FORMAT_ARGB8888},
                                                    {"RGB888", LV_COLOR_FORMAT_RGB888},
                                                    {"L8", LV_COLOR_FORMAT_L8},
                                                    {"I1", LV_COLOR_FORMAT_I1}};
    const std::vector<const Asset*> images = of_kind("bin");
    ASSERT_GT(images.size(), 90u);
    lv_init();
    {
        MemoryFs fs('C');
        for (const Asset* a : images) fs.files[a->path] = a->bytes;
        std::set<std::string> used;
        for (const Asset* a : images) {
            const std::string src = "C:" + a->path;
            lv_image_header_t header{};
            ASSERT_EQ(lv_image_decoder_get_info(src.c_str(), &header), LV_RESULT_OK) << a->path;
            const auto [w, h] = named_size(a->path);
            EXPECT_EQ(static_cast<int>(header.w), w) << a->path;
            EXPECT_EQ(static_cast<int>(header.h), h) << a->path;
            EXPECT_EQ(header.cf, formats.at(a->colour)) << a->path;
            lv_image_decoder_dsc_t dsc{};
            ASSERT_EQ(lv_image_decoder_open(&dsc, src.c_str(), nullptr), LV_RESULT_OK) << a->path;
            ASSERT_NE(dsc.decoded, nullptr) << a->path;
            EXPECT_EQ(static_cast<int>(dsc.decoded->header.w), w) << a->path;
            EXPECT_EQ(static_cast<int>(dsc.decoded->header.h), h) << a->path;
            lv_image_decoder_close(&dsc);
            used.insert(a->colour);
        }
        EXPECT_EQ(used.size(), formats.size()) << "the pack uses every colour format";
    }
    lv_deinit();
}

// Each theme's "theme.json" reads as the timer reads it (a flat JSON configuration file on
// storage) and its "bg_path" is the manifest's background, an image or animation of the pack.
TEST(AssetPack, ThemesNameABackgroundOfThePack) {
    const std::vector<const Asset*> themes = of_kind("theme");
    ASSERT_GE(themes.size(), 2u);
    bool keep_out = false;
    std::set<std::string> files;
    for (const Asset& a : assets()) files.insert(a.path);
    // What each theme's "bg_path" read as.
    static char read[16][160];
    static const std::vector<const Asset*>* list;
    ASSERT_LE(themes.size(), 16u);
    list = &themes;
    vesk_test::run_firmware(
        [] {
            storage_test::Card card;
            Storage* storage = storage_test::start_storage(&card);
            for (const Asset* const& a : *list) {
                storage_simply_write_entire_file(storage, "/ext/theme.json", a->bytes.data(),
                                                 a->bytes.size());
                JsonConfig* config = json_config_alloc();
                VeskString* bg = vesk_string_alloc();
                const size_t i = static_cast<size_t>(&a - list->data());
                snprintf(read[i], sizeof read[i], "(not read)");
                if (json_config_open(config, "/ext/theme.json") == JsonConfigStatusOk &&
                    json_config_read_str(config, "bg_path", bg, nullptr) == JsonConfigStatusOk)
                    snprintf(read[i], sizeof read[i], "%s", vesk_string_get_cstr(bg));
                vesk_string_free(bg);
                json_config_free(config);
            }
        },
        vesk_test::virtual_time());
    for (size_t i = 0; i < themes.size(); ++i) {
        const std::string bg = read[i], path = themes[i]->path;
        EXPECT_EQ(bg, themes[i]->bg) << path;
        EXPECT_TRUE(files.count(bg)) << path;
        EXPECT_TRUE(std::regex_search(bg, std::regex("\\.(bin|png|anim)$"))) << path;
        keep_out = keep_out || path == "/ext/apps_assets/vorn/themes/keep_out/theme.json";
    }
    EXPECT_TRUE(keep_out) << "slot 1's theme";
}

// Each Lottie file parses with the firmware's JSON parser, has the size of its name (or the
// manifest's) and holds every slot id the manifest names, on a position ("p") property.
TEST(AssetPack, LottieFilesHoldTheirSlots) {
    const std::vector<const Asset*> lotties = of_kind("lottie");
    ASSERT_EQ(lotties.size(), 3u);
    static Faults faults;
    static const std::vector<const Asset*>* list;
    list = &lotties;
    vesk_test::run_firmware(
        [] {
            json_text_use_system_heap();
            for (const Asset* a : *list) {
                cJSON* doc = json_text_parse(reinterpret_cast<const char*>(a->bytes.data()),
                                             a->bytes.size());
                if (doc == nullptr) {
                    faults.add(a->path + ": not JSON");
                    continue;
                }
                const cJSON* w = cJSON_GetObjectItem(doc, "w");
                const cJSON* h = cJSON_GetObjectItem(doc, "h");
                if (!cJSON_IsNumber(w) || !cJSON_IsNumber(h) || w->valueint != a->width ||
                    h->valueint != a->height)
                    faults.add(a->path + ": not its size");
                // The ids of the "p" properties that carry one.
                std::set<std::string> on_positions;
                std::function<void(const cJSON*)> walk = [&](const cJSON* node) {
                    const cJSON* child;
                    cJSON_ArrayForEach(child, node) {
                        const cJSON* sid = cJSON_GetObjectItem(child, "sid");
                        if (child->string && strcmp(child->string, "p") == 0 && cJSON_IsString(sid))
                            on_positions.insert(sid->valuestring);
                        walk(child);
                    }
                };
                walk(doc);
                for (const std::string& sid : a->sids)
                    if (!on_positions.count(sid)) faults.add(a->path + ": no slot " + sid);
                cJSON_Delete(doc);
            }
        },
        vesk_test::virtual_time());
    faults.report();
}

// Each Lottie file plays in the firmware's Lottie engine (on the simulator's back end): it loads
// from the card at the size of its name, has frames and a length, and each slot it names moves
// what it tags (a render with the slot's position differs from the document's own).
TEST(AssetPack, LottieFilesPlayAndTheirSlotsMove) {
    const std::vector<const Asset*> lotties = of_kind("lottie");
    ASSERT_EQ(lotties.size(), 3u);
    static Faults faults;
    static const std::vector<const Asset*>* list;
    list = &lotties;
    vesk_test::run_firmware(
        [] {
            storage_test::Card card;
            Storage* storage = storage_test::start_storage(&card);
            storage_posix_api_init(storage);
            vesk_lottie_engine_init();
            static uint32_t pristine[72 * 16];
            static uint32_t moved[72 * 16];
            for (const Asset* a : *list) {
                storage_simply_write_entire_file(storage, "/ext/lottie.json", a->bytes.data(),
                                                 a->bytes.size());
                VeskLottieAnimation* animation = vesk_lottie_animation_alloc();
                VeskLottieCanvas* canvas = vesk_lottie_canvas_alloc();
                float w = 0, h = 0;
                if (!vesk_lottie_picture_load(animation, "/ext/lottie.json") ||
                    !vesk_lottie_picture_get_size(animation, &w, &h)) {
                    faults.add(a->path + ": the engine refuses it");
                } else if (static_cast<int>(w) != a->width || static_cast<int>(h) != a->height ||
                           w * h > 72 * 16) {
                    faults.add(a->path + ": not its size in the engine");
                } else {
                    const float frames = vesk_lottie_animation_total_frame(animation);
                    const float length = vesk_lottie_animation_duration(animation);
                    if (!(frames >= 1) || !(length > 0) || !std::isfinite(length))
                        faults.add(a->path + ": no frames or no length");
                    const auto ws = static_cast<uint32_t>(w), hs = static_cast<uint32_t>(h);
                    vesk_lottie_canvas_push(canvas, animation);
                    vesk_lottie_canvas_target(canvas, pristine, ws, ws, hs);
                    vesk_lottie_animation_frame(animation, 0);
                    vesk_lottie_canvas_draw(canvas);
                    vesk_lottie_canvas_target(canvas, moved, ws, ws, hs);
                    for (const std::string& sid : a->sids) {
                        const std::string slot = "{\"" + sid + "\":{\"p\":{\"a\":0,\"k\":[5,3]}}}";
                        const uint32_t id = vesk_lottie_slot_gen(animation, slot.c_str());
                        if (id == 0 || !vesk_lottie_slot_apply(animation, id) ||
                            !vesk_lottie_animation_frame(animation, 0) ||
                            !vesk_lottie_canvas_draw(canvas) ||
                            memcmp(pristine, moved, ws * hs * 4) == 0)
                            faults.add(a->path + ": slot " + sid + " moves nothing");
                        vesk_lottie_slot_apply(animation, 0);
                    }
                }
                vesk_lottie_canvas_free(canvas);
                vesk_lottie_animation_free(animation);
            }
        },
        vesk_test::virtual_time());
    faults.report();
}

// Each sound is whole 16-bit samples, as long as its notes (44.1 samples a millisecond), a tone
// of 50 to 200 ms.
TEST(AssetPack, SoundsAreWholeSamplesOfTheirLength) {
    const std::vector<const Asset*> sounds = of_kind("snd");
    ASSERT_GE(sounds.size(), 10u);
    for (const Asset* a : sounds) {
        EXPECT_EQ(a->bytes.size() % 2, 0u) << a->path;
        EXPECT_EQ(a->bytes.size() / 2, static_cast<size_t>(a->ms) * 441 / 10) << a->path;
        EXPECT_GE(a->ms, 50) << a->path;
        EXPECT_LE(a->ms, 200) << a->path;
    }
}

// The firmware's sources name only assets of the pack.
TEST(AssetSources, TheFirmwareNamesOnlyAssetsOfThePack) {
    const std::string project = VESK_PROJECT_DIR;
    const auto r = run_command(kTool + " check-sources " + shell_quote(project + "/applications") +
                               " " + shell_quote(project + "/lib"));
    EXPECT_EQ(r.status, 0) << r.output;
}

// What the source check reports, one source each, against a small manifest: (the source, the
// literal reported, or "" when the source passes).
TEST(AssetSources, TheCheckFindsWhatTheManifestLacks) {
    HostTempDir dir("asset_sources");
    {
        FILE* f = fopen(dir.file("manifest.txt").c_str(), "w");
        fputs(
            "bin I1 /ext/apps_assets/a/images/one_8x8.bin look=check\n"
            "bin I1 /ext/apps_assets/a/images/two_8x8.bin look=cross\n"
            "snd s16le /ext/sound/OK/ding.snd notes=880:60\n",
            f);
        fclose(f);
    }
    struct Case {
        const char* source;
        const char* reported;
    };
    const Case cases[] = {
        {R"(const char* p = "/ext/apps_assets/a/images/one_8x8.bin";)", ""},
        {R"(const char* p = "/ext/apps_assets/a/images/three_8x8.bin";)",
         "/ext/apps_assets/a/images/three_8x8.bin"},
        {R"(const char* p = "/ext/apps_assets/a/" "images/one_8x8.bin";)", ""},
        {R"(const char* p = "/ext/apps_assets/a/" "images/nine_8x8.bin";)",
         "/ext/apps_assets/a/images/nine_8x8.bin"},
        {R"(// "/ext/apps_assets/a/images/three_8x8.bin" in a comment
            /* "/ext/apps_assets/b/x_1x1.anim" */ int x;)",
         ""},
        {R"(const char* folder = "/ext/sound/OK"; const char* none = "/ext/sound/BACK";)",
         "/ext/sound/BACK"},
        {R"(const char* fmt = "/ext/apps_assets/a/images/%s";
            const char* names[] = {"one_8x8.bin", "two_8x8.bin", "four_8x8.bin"};)",
         "/ext/apps_assets/a/images/four_8x8.bin"},
        {R"(const char* fmt = "/ext/apps_assets/a/images/%s";
            const char* names[] = {"one_8x8.bin", "two_8x8.bin"}; const char* c = "config.json";)",
         ""},
        {R"(const char* fmt = "/ext/apps_assets/z/%s_8x8.bin";)", "/ext/apps_assets/z/%s_8x8.bin"},
        {R"(const char* ca = "/ext/apps_assets/ca/cacert.pem"; const char* d = "/ext/apps_data/x.bin";)",
         ""},
        {R"(const char* root = "/ext/apps_assets/"; char c = '"'; const char* s = "\"/ext/x\"";)",
         ""},
    };
    const std::string sources = dir.file("src");
    mkdir(sources.c_str(), 0755);
    for (size_t i = 0; i < std::size(cases); ++i) {
        FILE* f = fopen((sources + "/code" + std::to_string(i) + ".cpp").c_str(), "w");
        fputs(cases[i].source, f);
        fclose(f);
    }
    const auto r = run_command(kTool + " --manifest " + shell_quote(dir.file("manifest.txt")) +
                               " check-sources " + shell_quote(sources));
    bool any = false;
    for (size_t i = 0; i < std::size(cases); ++i) {
        const Case& c = cases[i];
        const std::string place = "/code" + std::to_string(i) + ".cpp:";
        std::string reported;  // the literals reported in this source
        for (size_t at = r.output.find(place); at != std::string::npos;
             at = r.output.find(place, at + 1)) {
            const size_t end = r.output.find('\n', at);
            reported += r.output.substr(at, end - at) + "\n";
        }
        if (*c.reported == '\0') {
            EXPECT_EQ(reported, "") << c.source;
        } else {
            any = true;
            EXPECT_NE(reported.find(std::string("\"") + c.reported + "\""), std::string::npos)
                << c.source << "\n"
                << r.output;
        }
    }
    EXPECT_EQ(r.status, any ? 1 : 0) << r.output;
}
