// The title scene of the two launcher menus (the settings menu and the apps menu): an animated
// title card on the front and a title card on the back, the navigation bar hidden; the icon plays
// "enter" on the first entry of the application's life and "steady" on later ones, and "exit"
// when the desktop is about to replace the application; the card's wave runs after 1 s, then
// every 5 s. A short Ok or Start posts the look's open event; Back is consumed.
#pragma once

#include <stdint.h>

#include <anim_title_card.h>
#include <title_card.h>

#include "settings_shell.h"

typedef struct {
    const char* title;
    const char* front_icon;  // a frame animation with "enter", "steady" and "exit"
    const char* back_icon;   // an image
    uint32_t open_event;     // the custom event that opens the menu's list
} TitleSceneLook;

// The scene's data block (zero-filled by the scene manager, kept across visits).
typedef struct {
    SettingsShell* shell;
    const TitleSceneLook* look;
    AnimTitleCard* front_card;
    TitleCard* back_card;
    VeskEventLoopTimer* timer;
    bool is_not_first_enter;
    bool is_timer_initial_run;
} TitleScene;

void title_scene_enter(TitleScene* scene, SettingsShell* shell, const TitleSceneLook* look);
// True for the events the scene takes (Back and the shell's AboutToExit); the caller handles the
// open event.
bool title_scene_event(TitleScene* scene, const SceneManagerEvent* event);
void title_scene_exit(TitleScene* scene);
