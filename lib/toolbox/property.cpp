/*
 * Builds a key from variadic text parts joined by the context's separator, builds the value from
 * the remaining arguments, either formatted or as one more text, then hands both to the context's
 * callback.
 */
#include "property.h"

#include <stdarg.h>

#include <vesk/core/check.h>

void property_value_out(PropertyValueContext* ctx, const char* fmt, size_t nparts, ...) {
    vesk_check(ctx != nullptr && ctx->key != nullptr && ctx->value != nullptr &&
               ctx->out != nullptr);
    va_list args;
    va_start(args, nparts);
    vesk_string_reset(ctx->key);
    for (size_t i = 0; i < nparts; ++i) {
        if (i > 0) vesk_string_push_back(ctx->key, ctx->sep);
        const char* part = va_arg(args, const char*);
        vesk_check(part != nullptr);
        vesk_string_cat_str(ctx->key, part);
    }
    if (fmt != nullptr) {
        vesk_string_reset(ctx->value);  // a format error leaves it empty, not the last value
        // The key parts were already taken from args, so the format sees only the arguments after
        // them.
        vesk_string_vprintf(ctx->value, fmt, args);
    } else {
        const char* value = va_arg(args, const char*);
        vesk_check(value != nullptr);
        vesk_string_set_str(ctx->value, value);
    }
    va_end(args);
    ctx->out(vesk_string_get_cstr(ctx->key), vesk_string_get_cstr(ctx->value), ctx->last,
             ctx->context);
}
