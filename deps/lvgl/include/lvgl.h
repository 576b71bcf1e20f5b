// The GUI library: our implementation of the subset of the LVGL 9 API the firmware uses, with
// LVGL's names, enumeration values and documented behaviour.
//
// Subset provided, by area (each area's header says more):
// - Start, memory and hooks (lv_init.h, lv_mem.h, lv_tick.h, lv_log.h): lv_init, lv_deinit;
//   lv_malloc, lv_malloc_zeroed, lv_realloc, lv_free over the program's lv_malloc_core,
//   lv_realloc_core, lv_free_core; lv_tick_set_cb, lv_tick_inc, lv_tick_get, lv_tick_elaps;
//   lv_delay_set_cb, lv_delay_ms; lv_log_register_print_cb and the LV_LOG_* messages (warnings
//   and above built in, formatted "[Level] function: message\n").
// - Operating-system binding (lv_os.h): lv_thread_*, lv_mutex_*, lv_thread_sync_*, provided by
//   the program; lv_lock and lv_unlock, the global lock.
// - Timers (lv_timer.h): create, delete, pause, resume, period, repeat count, ready, reset,
//   auto-delete, user data; lv_timer_handler and lv_timer_periodic_handler.
// - Animations (lv_anim.h, lv_math.h): lv_anim_t with values, duration, delay, playback duration
//   and delay, repeat count and delay, early apply, start, completed and deleted callbacks, user
//   data; lv_anim_start, lv_anim_delete, lv_anim_get, lv_anim_count_running; the paths linear,
//   ease_in, ease_out, ease_in_out and custom_bezier3; lv_map, lv_cubic_bezier.
// - Objects (lv_obj.h, lv_obj_class.h): classes with constructors, destructors, event
//   callbacks, default sizes and theme inheritance; lv_obj_create, lv_obj_delete, the tree
//   (parent, child by index, count, index, screen, display), flags, states, user data,
//   lv_obj_has_class, lv_obj_check_type.
// - Events (lv_event.h): callbacks with filters and user data on objects and displays, the
//   class chain, bubbling, preprocessing, the event's code, targets, parameter and user data.
// - Styles (lv_style.h, lv_style_properties.h, lv_obj_style.h): lv_style_t with the properties
//   of the table, added styles and local values per part and state, the cascade with inherited
//   text properties, lv_obj_remove_style_all, refreshes on change.
// - Themes (lv_theme.h): apply callbacks, parent themes, theme-inheritable classes, the fonts.
// - Geometry (lv_obj_pos.h): sizes in pixels, percentages and content size with min/max,
//   positions, the alignments and lv_obj_align_to, paddings, borders, margins, translation;
//   lv_obj_update_layout with SIZE_CHANGED once per real change.
// - The flex layout (lv_flex.h): the row and column flows (one track), the main, cross and track
//   places, grow, gaps.
// - Scrolling (lv_obj_scroll.h): offsets, scrolls by and to (bounded), into view (recursive),
//   snapping, animated scrolls passed with SCROLL_BEGIN, scroll-on-focus, the scroll bars' areas
//   by mode, clipping (lv_obj_is_visible).
// - Focus groups (lv_group.h): add, remove (also on deletion), focus by object, next and
//   previous (skipping hidden and disabled objects), wrapping, the getters.
// - Displays (lv_display.h): displays with their screen and three layers, the default display,
//   resolution, theme, user data and events; the colour formats RGB888 and L8, one buffer in
//   direct mode, the flush callback and lv_display_flush_ready.
// - Refresh (lv_display.h, lv_refr.h): invalid areas, merged, drawn at most every refresh period
//   by the display's refresh timer (the layouts computed first), INVALIDATE_AREA, REFR_START,
//   RENDER_START, RENDER_READY and REFR_READY; lv_obj_invalidate, lv_refr_now.
// - Drawing (lv_draw.h, lv_draw_rect.h, lv_draw_label.h, lv_draw_sw.h): layers and draw tasks run
//   by the software renderer on its thread "swdraw": text, backgrounds in a colour or a two-stop
//   gradient (horizontal or vertical, stop positions and opacities), radius, borders by side,
//   clipped corners, object opacity and the blend modes NORMAL, ADDITIVE, SUBTRACTIVE, MULTIPLY and
//   DIFFERENCE through layers of their own, scroll bars; L8 by one luminance rule
//   (lv_color_luminance).
// - Fonts (lv_font.h, lv_font_fmt_txt.h): glyph descriptions and bitmaps through fallback chains,
//   the text font format with 1 bit per pixel, range and sparse character maps and kerning
//   classes; no placeholder for a missing glyph.
// - Text (lv_text.h): UTF-8, widths with letter spacing and kerning, line breaking, sizes with
//   line spacing, recolour commands.
// - The label (lv_label.h): text or static text, the long modes WRAP, DOT, SCROLL,
//   SCROLL_CIRCULAR and CLIP, recolouring, the text align.
// - Colours and coordinates (lv_color.h, lv_area.h, lv_layout.h): lv_color_t, opacities,
//   areas, LV_PCT, LV_SIZE_CONTENT, alignments, the layout and flex values.
//
// - Files (lv_fs.h): drivers by drive letter, the default drive 'C', open, read, write, seek,
//   tell, close and directory listings.
// - Images (lv_image.h, lv_image_decoder.h, lv_image_cache.h, lv_draw_image.h): sources from
//   files and descriptors, the binary image format's decoder (PNG's in the host's vesk_lvgl_png),
//   bounded sizes, the cache and lv_image_cache_drop, nearest-pixel scaling, opacity, recolour.
// - The canvas (lv_canvas.h), the bar (lv_bar.h); the QR code in the host's vesk_lvgl_qrcode.
//
// Not provided: input devices, the grid layout and wrapping flex flows, right-to-left bases,
// scroll momentum and elasticity, the default group and edit mode, shadows, outlines, rotation
// and smooth scaling of images, image tiling, partial and double buffering, widgets other than
// the label, image, canvas, bar and QR code, style transitions, observers, bar animations.
#pragma once

#include "lv_anim.h"
#include "lv_area.h"
#include "lv_bar.h"
#include "lv_canvas.h"
#include "lv_color.h"
#include "lv_conf.h"
#include "lv_display.h"
#include "lv_draw.h"
#include "lv_draw_image.h"
#include "lv_draw_label.h"
#include "lv_draw_rect.h"
#include "lv_event.h"
#include "lv_flex.h"
#include "lv_font.h"
#include "lv_font_fmt_txt.h"
#include "lv_fs.h"
#include "lv_group.h"
#include "lv_image.h"
#include "lv_image_cache.h"
#include "lv_image_decoder.h"
#include "lv_init.h"
#include "lv_label.h"
#include "lv_layout.h"
#include "lv_log.h"
#include "lv_math.h"
#include "lv_mem.h"
#include "lv_obj.h"
#include "lv_obj_class.h"
#include "lv_obj_pos.h"
#include "lv_obj_scroll.h"
#include "lv_obj_style.h"
#include "lv_os.h"
#include "lv_refr.h"
#include "lv_style.h"
#include "lv_text.h"
#include "lv_theme.h"
#include "lv_tick.h"
#include "lv_timer.h"
#include "lv_types.h"
