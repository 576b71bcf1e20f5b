// Object classes: creation with the theme and the constructors from the root class down, and
// deletion with the children first and the destructors from the object's class up.
#include <string.h>

#include "lv_internal.h"

namespace {

uint32_t instance_size(const lv_obj_class_t* class_p) {
    for (; class_p != nullptr; class_p = class_p->base_class) {
        if (class_p->instance_size != 0) return class_p->instance_size;
    }
    return sizeof(lv_obj_t);
}

// The base's constructor runs first, with the object counting as of the base class meanwhile,
// so no method of a derived class runs on a half-built object.
void construct(lv_obj_t* obj) {
    const lv_obj_class_t* own = obj->class_p;
    if (own->base_class != nullptr) {
        obj->class_p = own->base_class;
        construct(obj);
        obj->class_p = own;
    }
    if (own->constructor_cb != nullptr) own->constructor_cb(own, obj);
}

void destruct(lv_obj_t* obj) {
    for (const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class) {
        obj->class_p = c;
        if (c->destructor_cb != nullptr) c->destructor_cb(c, obj);
    }
}

void remove_from_parent(lv_obj_t* obj) {
    lv_obj_t* parent = obj->parent;
    const uint32_t index = lv_obj_get_index(obj);
    memmove(&parent->children[index], &parent->children[index + 1],
            (parent->child_cnt - index - 1) * sizeof(lv_obj_t*));
    parent->child_cnt--;
}

void delete_core(lv_obj_t* obj) {
    if (obj->is_deleting) return;
    obj->is_deleting = 1;
    lv_obj_send_event(obj, LV_EVENT_DELETE, nullptr);
    lv_event_remove_all(&obj->event_list);
    while (obj->child_cnt > 0) {
        lv_obj_t* child = obj->children[0];
        // A child already being deleted is one whose DELETE callback deleted this ancestor:
        // that cannot finish safely.
        LV_ASSERT(!child->is_deleting);
        delete_core(child);
    }
    destruct(obj);
    if (obj->parent != nullptr) {
        remove_from_parent(obj);
    } else {
        lv_display_remove_screen(obj);
    }
    lv_event_mark_deleted(obj);
    lv_free(obj);
}

// The plain object's own part: its flags, and what every object holds besides its children.
void obj_constructor(const lv_obj_class_t* /*class_p*/, lv_obj_t* obj) {
    const bool child = obj->parent != nullptr;
    obj->flags = LV_OBJ_FLAG_CLICKABLE | LV_OBJ_FLAG_SNAPPABLE | LV_OBJ_FLAG_CLICK_FOCUSABLE |
                 LV_OBJ_FLAG_SCROLLABLE | LV_OBJ_FLAG_SCROLL_ELASTIC | LV_OBJ_FLAG_SCROLL_MOMENTUM |
                 LV_OBJ_FLAG_SCROLL_WITH_ARROW;
    if (child) {
        obj->flags |=
            LV_OBJ_FLAG_PRESS_LOCK | LV_OBJ_FLAG_SCROLL_CHAIN | LV_OBJ_FLAG_GESTURE_BUBBLE;
    }
    obj->scrollbar_mode = LV_SCROLLBAR_MODE_AUTO;
    obj->scroll_dir = LV_DIR_ALL;
}

// What every object does with its events: a style change may change the size of a class's own
// content; drawing draws the background, border and scroll bars; a focused object asks its
// ancestors to scroll it into view where its flag says so.
void obj_event(const lv_obj_class_t* /*class_p*/, lv_event_t* e) {
    auto* obj = static_cast<lv_obj_t*>(lv_event_get_current_target(e));
    switch (lv_event_get_code(e)) {
        case LV_EVENT_STYLE_CHANGED:
            lv_obj_refresh_self_size(obj);
            break;
        case LV_EVENT_DRAW_MAIN:
            lv_obj_draw_main(obj, lv_event_get_layer(e));
            break;
        case LV_EVENT_DRAW_POST:
            lv_obj_draw_post(obj, lv_event_get_layer(e));
            break;
        case LV_EVENT_FOCUSED:
            if (lv_obj_has_flag(obj, LV_OBJ_FLAG_SCROLL_ON_FOCUS)) {
                lv_obj_scroll_to_view_recursive(obj, LV_ANIM_ON);
            }
            break;
        default:
            break;
    }
}

void obj_destructor(const lv_obj_class_t* /*class_p*/, lv_obj_t* obj) {
    lv_obj_enable_style_refresh(false);
    lv_obj_remove_style_all(obj);
    lv_obj_enable_style_refresh(true);
    lv_anim_delete(obj, nullptr);
    lv_group_remove_obj(obj);
    lv_free(obj->children);
    obj->children = nullptr;
}

}  // namespace

const lv_obj_class_t lv_obj_class = {
    .base_class = nullptr,
    .constructor_cb = obj_constructor,
    .destructor_cb = obj_destructor,
    .event_cb = obj_event,
    .user_data = nullptr,
    .name = "obj",
    .width_def = LV_DPI_DEF,
    .height_def = LV_DPI_DEF,
    .editable = LV_OBJ_CLASS_EDITABLE_FALSE,
    .group_def = LV_OBJ_CLASS_GROUP_DEF_FALSE,
    .instance_size = sizeof(lv_obj_t),
    .theme_inheritable = LV_OBJ_CLASS_THEME_INHERITABLE_FALSE,
};

lv_obj_t* lv_obj_class_create_obj(const lv_obj_class_t* class_p, lv_obj_t* parent) {
    lv_display_t* disp = nullptr;
    if (parent == nullptr) {
        disp = lv_display_get_default();
        if (disp == nullptr) {
            LV_LOG_WARN("no display to create a screen on");
            return nullptr;
        }
    }
    auto* obj = static_cast<lv_obj_t*>(lv_malloc_zeroed(instance_size(class_p)));
    LV_ASSERT_MALLOC(obj);
    obj->class_p = class_p;
    obj->parent = parent;
    if (parent == nullptr) {
        lv_display_add_screen(disp, obj);
        obj->coords = {0, 0, disp->hor_res - 1, disp->ver_res - 1};
    } else {
        auto** grown = static_cast<lv_obj_t**>(
            lv_realloc(parent->children, (parent->child_cnt + 1) * sizeof(lv_obj_t*)));
        LV_ASSERT_MALLOC(grown);
        parent->children = grown;
        parent->children[parent->child_cnt++] = obj;
        // At the parent's scrolled corner with no size, until the layout places it.
        obj->coords.x1 = parent->coords.x1 - parent->scroll.x;
        obj->coords.y1 = parent->coords.y1 - parent->scroll.y;
        obj->coords.x2 = obj->coords.x1 - 1;
        obj->coords.y2 = obj->coords.y1 - 1;
    }
    return obj;
}

void lv_obj_class_init_obj(lv_obj_t* obj) {
    if (obj == nullptr) return;
    lv_obj_mark_layout_as_dirty(obj);
    lv_obj_enable_style_refresh(false);
    lv_theme_apply(obj);
    construct(obj);
    lv_obj_enable_style_refresh(true);
    lv_obj_refresh_style(obj, LV_PART_ANY, LV_STYLE_PROP_ANY);
    lv_obj_t* parent = obj->parent;
    if (parent != nullptr) {
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, obj);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CREATED, obj);
    }
}

void lv_obj_delete(lv_obj_t* obj) {
    if (obj->is_deleting) return;
    lv_obj_invalidate(obj);
    lv_obj_t* parent = obj->parent;
    delete_core(obj);
    if (parent != nullptr && !parent->is_deleting) {
        lv_obj_mark_layout_as_dirty(parent);
        lv_obj_send_event(parent, LV_EVENT_CHILD_CHANGED, nullptr);
        lv_obj_send_event(parent, LV_EVENT_CHILD_DELETED, nullptr);
    }
}

lv_result_t lv_obj_event_base(const lv_obj_class_t* class_p, lv_event_t* e) {
    const lv_obj_class_t* base = class_p == nullptr
                                     ? static_cast<lv_obj_t*>(e->current_target)->class_p
                                     : class_p->base_class;
    while (base != nullptr && base->event_cb == nullptr) base = base->base_class;
    if (base == nullptr) return LV_RESULT_OK;
    e->user_data = nullptr;
    base->event_cb(base, e);
    return e->deleted ? LV_RESULT_INVALID : LV_RESULT_OK;
}

const lv_obj_class_t* lv_obj_get_class(const lv_obj_t* obj) {
    return obj->class_p;
}

bool lv_obj_check_type(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    return obj != nullptr && obj->class_p == class_p;
}

bool lv_obj_has_class(const lv_obj_t* obj, const lv_obj_class_t* class_p) {
    if (obj == nullptr) return false;
    for (const lv_obj_class_t* c = obj->class_p; c != nullptr; c = c->base_class) {
        if (c == class_p) return true;
    }
    return false;
}

lv_obj_t* lv_obj_create(lv_obj_t* parent) {
    lv_obj_t* obj = lv_obj_class_create_obj(&lv_obj_class, parent);
    lv_obj_class_init_obj(obj);
    return obj;
}
