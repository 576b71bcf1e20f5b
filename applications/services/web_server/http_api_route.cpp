// The route modules' shared steps; see http_api_route.h.
#include "http_api_route.h"

#include <vesk/core/record.h>

#include "http_reply.h"
#include "http_router.h"

// Scans the table in order and returns the first row whose rest matches exactly and whose method
// matches, so a later duplicate row is never reached.
int http_api_route_find(const HttpApiRoute* table, size_t count, const VeskString* rest,
                        struct mg_http_message* hm) {
    for (size_t i = 0; i < count; ++i) {
        if (vesk_string_equal_str(rest, table[i].rest) && http_method_is(hm, table[i].method))
            return table[i].route;
    }
    return -1;
}

void* http_api_record_open(struct mg_connection* c, struct mg_http_message* hm, const char* name,
                           const char* not_available) {
    // Existence is checked before opening, so a service that is not running gets the 503 reply and
    // a null result instead of an open.
    if (!vesk_record_exists(name)) {
        http_reply_error(c, hm, 503, not_available);
        return nullptr;
    }
    return vesk_record_open(name);
}
