// The about application: the device's identity on three pages, General, Firmware and
// Compliance Info, chosen from a menu.
#include <device_name.h>
#include <flex_layout.h>
#include <image.h>
#include <label.h>
#include <settings_app_descriptor.h>
#include <settings_shell.h>
#include <status_view.h>
#include <submenu.h>
#include <version/version.h>
#include <vesk/core/check.h>
#include <vesk/core/kernel.h>
#include <vesk/core/record.h>
#include <vesk_hal_version.h>

#include "about_text.h"

// Declared outside the anonymous namespace so the entry has external linkage.
int32_t about_entry(void* context);

namespace {

constexpr char kTag[] = "About";

// The scene IDs index about_scenes, so they must match that array's order; kSceneCount is its
// size.
enum : uint32_t {
    SceneIdMain = 0,
    SceneIdGeneral = 1,
    SceneIdFirmware = 2,
    SceneIdCompliance = 3,
    kSceneCount = 4,
};
// These custom event values are carried by the menu items and matched in main_event.
enum : uint32_t { SceneEventGeneral = 1, SceneEventFirmware = 2, SceneEventComplianceInfo = 3 };

// Holds only the shell. Each scene reaches its own data through the shell's scene manager.
struct About {
    SettingsShell* shell;
};

// The front menu takes input, and the back menu mirrors it without callbacks.
struct AboutSceneMain {
    Submenu* front_menu;
    Submenu* back_menu;
    uint32_t menu_index;
};

// The general and firmware pages: the same text on both displays.
struct AboutScenePage {
    // Index 0 is on the front window and 1 on the back. info_str is owned by the page and freed in
    // page_free.
    Label* info[2];
    VeskString* info_str;
};

constexpr size_t kComplianceImages = 5;
// Shown left to right in this order. The count must equal kComplianceImages.
const char* const kComplianceImagePaths[kComplianceImages] = {
    "/ext/apps_assets/about/images/about_fcc_back_24x24.bin",
    "/ext/apps_assets/about/images/about_ce_back_24x24.bin",
    "/ext/apps_assets/about/images/about_uk_back_24x24.bin",
    "/ext/apps_assets/about/images/about_dispose_back_24x24.bin",
    "/ext/apps_assets/about/images/about_rohs_back_24x24.bin",
};

struct AboutSceneCompliance {
    StatusView* front_status_view;
    FlexLayout* info_flex;
    Label* compliance_info_label;
    VeskString* compliance_info_str;
    Label* compliance_message_label;
    VeskString* compliance_message_str;
    FlexLayout* images_flex;
    Image* images[kComplianceImages];
};

About* app_of(void* context) {
    vesk_check(context != nullptr);
    return static_cast<About*>(context);
}

template <typename T>
T* data_of(About* app, uint32_t scene) {
    // The scene data is sized by the Scene's size field, so T must be the type whose sizeof that
    // Scene lists.
    return static_cast<T*>(scene_manager_get_scene_data(app->shell->scene_manager, scene));
}

// ---- Main.

struct MenuItem {
    const char* label;
    uint32_t event;
    uint32_t scene;
    const char* location;
};
// Builds both menus and drives main_event's dispatch. A new page needs a row here plus a Scene.
const MenuItem kMenuItems[] = {
    {"General", SceneEventGeneral, SceneIdGeneral, "GENERAL"},
    {"Firmware", SceneEventFirmware, SceneIdFirmware, "FIRMWARE"},
    {"Compliance Info", SceneEventComplianceInfo, SceneIdCompliance, "COMPLIANCE INFO"},
};

// In "Gui".
void on_menu_item(uint32_t index, void* context) {
    // Forwards the value it is given as a custom event, which main_event compares with each item's
    // event.
    settings_shell_send_custom_event_from_gui(app_of(context)->shell, index);
}

void main_enter(void* context) {
    About* app = app_of(context);
    auto* scene = data_of<AboutSceneMain>(app, SceneIdMain);
    // All widget creation and freeing happens with the GUI locked.
    gui_lock(app->shell->gui);
    scene->front_menu = submenu_alloc(&app->shell->front_scene_window->base);
    scene->back_menu = submenu_alloc(&app->shell->back_scene_window->base);
    for (const MenuItem& item : kMenuItems) {
        submenu_add_item(scene->front_menu, item.label, item.event, on_menu_item, app);
        submenu_add_item(scene->back_menu, item.label, item.event, nullptr, nullptr);
    }
    // Restores the selection stored in main_event when the scene is entered again.
    if (scene->menu_index != 0) {
        submenu_set_selected_item_index(scene->front_menu, scene->menu_index);
        submenu_set_selected_item_index(scene->back_menu, scene->menu_index);
    }
    gui_unlock(app->shell->gui);
}

bool main_event(const SceneManagerEvent* event, void* context) {
    About* app = app_of(context);
    auto* scene = data_of<AboutSceneMain>(app, SceneIdMain);
    // Back leaves the app for the shell's menu.
    if (event->type == SceneManagerEventTypeBack) {
        settings_shell_return_to_menu(app->shell);
        return false;
    }
    if (event->type != SceneManagerEventTypeCustom) return false;
    for (const MenuItem& item : kMenuItems) {
        if (event->event != item.event) continue;
        // The location is pushed before the scene change; page_event pops it on Back, so the two
        // stay paired.
        scene->menu_index = event->event;
        gui_lock(app->shell->gui);
        settings_shell_push_location(app->shell, item.location);
        gui_unlock(app->shell->gui);
        scene_manager_next_scene(app->shell->scene_manager, item.scene);
        return true;
    }
    return false;
}

void main_exit(void* context) {
    About* app = app_of(context);
    auto* scene = data_of<AboutSceneMain>(app, SceneIdMain);
    gui_lock(app->shell->gui);
    // Both menus are freed on exit and rebuilt on each entry.
    submenu_free(scene->front_menu);
    submenu_free(scene->back_menu);
    gui_unlock(app->shell->gui);
}

// ---- The pages.

bool page_event(const SceneManagerEvent* event, void* context) {
    About* app = app_of(context);
    if (event->type != SceneManagerEventTypeBack) return false;
    gui_lock(app->shell->gui);
    settings_shell_pop_location(app->shell);
    gui_unlock(app->shell->gui);
    // Only Back is handled: it pops the location pushed in main_event and returns to the menu.
    scene_manager_previous_scene(app->shell->scene_manager);
    return true;
}

void page_show(About* app, AboutScenePage* page) {
    gui_lock(app->shell->gui);
    Widget* windows[2] = {app->shell->front_scene_window, app->shell->back_scene_window};
    for (size_t i = 0; i < 2; ++i) {
        // Each window gets its own label showing the same text. page_free reverses this, turning
        // the scrollbar off.
        widget_set_scrollbar_mode(windows[i], WidgetScrollBarModeAuto);
        page->info[i] = label_alloc(&windows[i]->base);
        label_set_inline_text_color_formatting(page->info[i], true);
        label_set_text(page->info[i], vesk_string_get_cstr(page->info_str));
    }
    gui_unlock(app->shell->gui);
}

void page_free(About* app, AboutScenePage* page) {
    gui_lock(app->shell->gui);
    Widget* windows[2] = {app->shell->front_scene_window, app->shell->back_scene_window};
    for (size_t i = 0; i < 2; ++i) {
        label_free(page->info[i]);
        widget_set_scrollbar_mode(windows[i], WidgetScrollBarModeOff);
    }
    gui_unlock(app->shell->gui);
    // The string is freed after the labels, outside the lock.
    vesk_string_free(page->info_str);
}

void general_enter(void* context) {
    About* app = app_of(context);
    auto* page = data_of<AboutScenePage>(app, SceneIdGeneral);
    VeskString* name = vesk_string_alloc();
    auto* device_name = static_cast<DeviceName*>(vesk_record_open(RECORD_DEVICE_NAME));
    device_name_get(device_name, name);
    vesk_record_close(RECORD_DEVICE_NAME);
    // The name's text is borrowed into info, so it is freed only after about_general_text has
    // built the page text.
    const AboutGeneralInfo info = {
        vesk_string_get_cstr(name),        vesk_hal_version_uid(),
        vesk_hal_version_uid_size(),       vesk_hal_version_get_hw_version(),
        vesk_hal_version_get_hw_target(),  vesk_hal_version_get_hw_body(),
        vesk_hal_version_get_hw_connect(), vesk_hal_version_get_usb_mac(),
    };
    page->info_str = vesk_string_alloc();
    about_general_text(page->info_str, &info);
    vesk_string_free(name);
    page_show(app, page);
}

void general_exit(void* context) {
    About* app = app_of(context);
    page_free(app, data_of<AboutScenePage>(app, SceneIdGeneral));
}

void firmware_enter(void* context) {
    About* app = app_of(context);
    auto* page = data_of<AboutScenePage>(app, SceneIdFirmware);
    const Version* version = version_get();
    // Uptime in whole seconds, for example 12500 ticks at 1000 Hz gives 12. It is computed once,
    // on entry.
    const AboutFirmwareInfo info = {
        version_get_version(version),
        version_get_gitbranch(version),
        version_get_githash(version),
        version_get_builddate(version),
        vesk_get_tick() / vesk_kernel_get_tick_frequency(),
    };
    page->info_str = vesk_string_alloc();
    about_firmware_text(page->info_str, &info);
    page_show(app, page);
}

void firmware_exit(void* context) {
    About* app = app_of(context);
    page_free(app, data_of<AboutScenePage>(app, SceneIdFirmware));
}

void compliance_enter(void* context) {
    About* app = app_of(context);
    auto* scene = data_of<AboutSceneCompliance>(app, SceneIdCompliance);
    scene->compliance_info_str = vesk_string_alloc();
    about_compliance_info_text(scene->compliance_info_str, vesk_hal_version_get_fcc_id(),
                               vesk_hal_version_get_ic_id());
    scene->compliance_message_str = vesk_string_alloc();
    about_compliance_message_text(scene->compliance_message_str, VESK_COMPLIANCE_URL);

    gui_lock(app->shell->gui);
    // The front window only points at the back screen. The back window holds a column with the
    // info label, a row of images that grow equally, and the message label.
    scene->front_status_view = status_view_alloc(&app->shell->front_scene_window->base);
    status_view_set_icon(scene->front_status_view,
                         "/ext/apps_assets/settings/images/info_front_7x7.bin");
    status_view_set_header(scene->front_status_view, "Look at back\nscreen");

    scene->info_flex =
        flex_layout_alloc(&app->shell->back_scene_window->base, FlexLayoutTypeColumn);
    Widget* column = flex_layout_get_base(scene->info_flex);
    flex_layout_set_spacing(scene->info_flex, 3);
    widget_set_scrollbar_mode(column, WidgetScrollBarModeAuto);
    scene->compliance_info_label = label_alloc(&column->base);
    label_set_inline_text_color_formatting(scene->compliance_info_label, true);
    label_set_text(scene->compliance_info_label, vesk_string_get_cstr(scene->compliance_info_str));
    scene->images_flex = flex_layout_alloc(&column->base, FlexLayoutTypeRow);
    Widget* row = flex_layout_get_base(scene->images_flex);
    widget_set_height_content(row);
    for (size_t i = 0; i < kComplianceImages; ++i) {
        scene->images[i] = image_alloc(&row->base);
        image_set_source(scene->images[i], kComplianceImagePaths[i]);
        widget_set_size_content(image_get_base(scene->images[i]));
        flex_layout_set_child_widget_grow(scene->images_flex, image_get_base(scene->images[i]), 1);
    }
    scene->compliance_message_label = label_alloc(&column->base);
    label_set_inline_text_color_formatting(scene->compliance_message_label, true);
    label_set_text(scene->compliance_message_label,
                   vesk_string_get_cstr(scene->compliance_message_str));
    gui_unlock(app->shell->gui);
}

void compliance_exit(void* context) {
    About* app = app_of(context);
    auto* scene = data_of<AboutSceneCompliance>(app, SceneIdCompliance);
    gui_lock(app->shell->gui);
    status_view_free(scene->front_status_view);
    flex_layout_free(scene->info_flex);  // with the labels and images in it
    gui_unlock(app->shell->gui);
    // The strings are freed after the layout that displayed them.
    vesk_string_free(scene->compliance_info_str);
    vesk_string_free(scene->compliance_message_str);
}

// Each Scene lists enter, exit, event and the size of its data; the general and firmware scenes
// share page_event.
const Scene kMainScene = {main_enter, main_exit, main_event, sizeof(AboutSceneMain)};
const Scene kGeneralScene = {general_enter, general_exit, page_event, sizeof(AboutScenePage)};
const Scene kFirmwareScene = {firmware_enter, firmware_exit, page_event, sizeof(AboutScenePage)};
const Scene kComplianceScene = {compliance_enter, compliance_exit, page_event,
                                sizeof(AboutSceneCompliance)};
const Scene* const about_scenes[kSceneCount] = {&kMainScene, &kGeneralScene, &kFirmwareScene,
                                                &kComplianceScene};

const SettingsShellOptions kOptions = {
    .tag = kTag,
    .app_id = "about",
    .input_queue_size = 4,
    .event_queue_size = 4,
    .scenes = about_scenes,
    .scene_count = kSceneCount,
    .header = nullptr,
    .first_location = "ABOUT DEVICE",
    .nav_bar_height = 16,
    .nav_bar_padding = 2,
    .own_signal_handler = true,
    .display_records = true,
};

}  // namespace

int32_t about_entry(void* context) {
    // A non-null context is a descriptor query: titles and icons are filled in and the app does
    // not run.
    if (context != nullptr) {
        auto* descriptor = static_cast<SettingsAppDescriptor*>(context);
        vesk_string_set_str(descriptor->front_title, "About");
        vesk_string_set_str(descriptor->back_title, "About");
        vesk_string_set_str(descriptor->front_icon,
                            "/ext/apps_assets/about/images/info_front_8x8.bin");
        vesk_string_set_str(descriptor->back_icon,
                            "/ext/apps_assets/about/images/info_back_11x11.bin");
        return 0;
    }
    // The app lives on this stack for the whole of settings_shell_run, so the shell's reference to
    // it stays valid until it is freed.
    About app = {};
    app.shell = settings_shell_alloc(&kOptions, &app);
    scene_manager_next_scene(app.shell->scene_manager, SceneIdMain);
    settings_shell_run(app.shell);
    settings_shell_free(app.shell);
    return 0;
}
